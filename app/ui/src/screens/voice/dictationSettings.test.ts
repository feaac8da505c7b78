import { describe, expect, it } from "vitest";
import { modelSentence, otherMicrophones, tryPlaceholder } from "./DictationSection";

describe("Settings › Dictation", () => {
  it("leaves out only the first microphone that looks built in", () => {
    expect(otherMicrophones(["USB Headset", "Built-in Audio Analog Stereo", "MacBook Pro Microphone", "Webcam"]))
      .toEqual(["USB Headset", "MacBook Pro Microphone", "Webcam"]);
    expect(otherMicrophones(["USB Headset"])).toEqual(["USB Headset"]);
  });

  it("names the languages that choose the model, English when none are set", () => {
    expect(modelSentence([], "Whisper small")).toBe("Quenlo chooses the speech model from these. English uses Whisper small.");
    expect(modelSentence(["de", "fr"], "Whisper medium")).toBe("Quenlo chooses the speech model from these. German and French use Whisper medium.");
  });

  it("tells the try field's reader which keys to use", () => {
    expect(tryPlaceholder({ key: "ctrlWin", mode: "doubleTap" })).toBe("Hold Ctrl+Super and say something.");
    expect(tryPlaceholder({ key: "custom", mode: "doubleTap", custom: { modifiers: [], key: "F13" } })).toBe("Double-tap F13 and say something.");
    expect(tryPlaceholder({ key: "custom", mode: "hold", custom: { modifiers: ["control"], key: "KeyJ" } })).toBe("Hold Ctrl+J and say something.");
  });
});
