// What discarding one file does, in the sentences the discard question shows.
import { splitPath } from "./cards";

export type DiscardAction = "restoreFromIndex" | "restoreFromHead" | "moveToTrash" | "unstageAndTrash" | "renameBack";
export interface DiscardItem {
  path: string; from?: string; action: DiscardAction; added?: number; removed?: number;
  keepsStaged: boolean; overwritesFrom: boolean; stagedCopy: boolean; onDisk: boolean;
}

function lostLines(item: DiscardItem): string {
  const parts: string[] = [];
  if (item.added) parts.push(item.added === 1 ? "1 added line is lost" : `${item.added} added lines are lost`);
  if (item.removed) parts.push(item.removed === 1 ? "1 removed line comes back" : `${item.removed} removed lines come back`);
  return parts.length ? `${parts.join(" and ")}.` : "Its changes are lost.";
}

export function discardSays(item: DiscardItem, trash: string): string {
  const name = splitPath(item.path)[1];
  const from = item.from ? splitPath(item.from)[1] : "The old file";
  const copy = ` A copy of it as it is now goes to the ${trash} as ${name} (discarded).`;
  const staged = item.stagedCopy ? ` Its staged version goes there too, as ${name} (discarded, staged).` : "";
  const overwrites = item.overwritesFrom ? ` What's at ${from} now goes to the ${trash} first.` : "";
  if (item.onDisk) {
    switch (item.action) {
      case "restoreFromIndex": return `${lostLines(item)}${item.keepsStaged ? " Your staged changes stay." : ""}${copy}`;
      case "restoreFromHead": return `The file goes back to the last commit. ${lostLines(item)}${copy}${staged}`;
      case "moveToTrash": return `${name} isn't in Git yet, so it moves to the ${trash}. You can get it back from there.`;
      case "unstageAndTrash": return `${name} is new, so it's unstaged and moves to the ${trash}.${staged}`;
      case "renameBack": return `${from} gets its name and last committed content back. ${name} moves to the ${trash}.${overwrites}${staged}`;
    }
  }
  const gone = item.stagedCopy
    ? ` Its staged version${item.action === "renameBack" ? ` of ${name}` : ""} goes to the ${trash} as ${name} (discarded, staged).`
    : "";
  switch (item.action) {
    case "restoreFromIndex": return item.keepsStaged ? `${name} comes back as you staged it. Your staged changes stay.` : `${name} comes back as it was in the last commit.`;
    case "restoreFromHead": return `${name} comes back as it was in the last commit.${gone}`;
    case "moveToTrash": return `${name} is already gone from disk, so there's nothing to discard.`;
    case "unstageAndTrash": return `${name} is new and gone from disk, so it's only unstaged.${gone}`;
    case "renameBack": return `${from} gets its name and last committed content back.${overwrites}${gone}`;
  }
}
