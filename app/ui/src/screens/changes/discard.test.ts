import { describe, expect, it } from "vitest";
import { discardSays, type DiscardItem } from "./discard";

const item = (more: Partial<DiscardItem>): DiscardItem => ({
  path: "app/Cart.php", action: "restoreFromHead", keepsStaged: false, overwritesFrom: false, stagedCopy: false, onDisk: true, ...more,
});

describe("what discarding says", () => {
  it.each<[string, Partial<DiscardItem>, string, string]>([
    ["lines lost and back, with a staged copy", { added: 1, removed: 3, stagedCopy: true }, "Trash",
      "The file goes back to the last commit. 1 added line is lost and 3 removed lines come back. A copy of it as it is now goes to the Trash as Cart.php (discarded). Its staged version goes there too, as Cart.php (discarded, staged)."],
    ["nothing counted, keeping what is staged", { action: "restoreFromIndex", keepsStaged: true }, "Trash",
      "Its changes are lost. Your staged changes stay. A copy of it as it is now goes to the Trash as Cart.php (discarded)."],
    ["an untracked file", { action: "moveToTrash" }, "Recycle Bin", "Cart.php isn't in Git yet, so it moves to the Recycle Bin. You can get it back from there."],
    ["a new staged file gone from disk", { action: "unstageAndTrash", onDisk: false, stagedCopy: true }, "Recycle Bin",
      "Cart.php is new and gone from disk, so it's only unstaged. Its staged version goes to the Recycle Bin as Cart.php (discarded, staged)."],
    ["a rename back over a file", { action: "renameBack", from: "app/Basket.php", overwritesFrom: true }, "Trash",
      "Basket.php gets its name and last committed content back. Cart.php moves to the Trash. What's at Basket.php now goes to the Trash first."],
    ["a rename gone from disk", { action: "renameBack", onDisk: false, stagedCopy: true }, "Trash",
      "The old file gets its name and last committed content back. Its staged version of Cart.php goes to the Trash as Cart.php (discarded, staged)."],
  ])("%s", (_n, more, trash, text) => {
    expect(discardSays(item(more), trash)).toBe(text);
  });
});
