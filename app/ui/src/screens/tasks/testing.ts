// A task as the daemon lists it, for the task model's tests.
import type { PlacedTask } from "./taskModel";

export const task = (more: Partial<PlacedTask> = {}): PlacedTask => ({
  id: "1", title: "Fix the cart", notes: "", done: false, order: 0, createdMs: 0, status: "todo", priority: "normal", tags: [], addedBy: "you", updatedMs: 1,
  list: "shop", domain: "shop.test", ...more,
});
