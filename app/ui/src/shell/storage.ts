// The window's local storage, every read and write guarded: storage that is missing or refuses
// leaves each feature working without memory.
export const storage = {
  get(key: string): string | null {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key: string, value: string): void {
    try {
      localStorage.setItem(key, value);
    } catch {
      // Refused: nothing is remembered.
    }
  },
};

// Set once first run ends, so Home and Sites never send this window back to it.
export const ONBOARDED_KEY = "wyvel.onboarded";
