// The sharing rules as the daemon keeps them, and the words the section says about them.
export interface SharingSettings {
  useDomain: boolean; domain?: { pattern: string; tunnelName: string }; protected: boolean; hasPassword: boolean;
  restrictIps: boolean; allowedIps: string[]; expireMinutes?: number | null; allowIndexing: boolean;
}

export const LIFETIMES: [string, number | undefined][] = [["Never", undefined], ["1 hour", 60], ["8 hours", 480], ["1 day", 1440]];

export function sharingSummary(s: Pick<SharingSettings, "protected" | "restrictIps">): string {
  if (s.protected && s.restrictIps) return "Visitors need the password and one of these addresses.";
  if (s.protected) return "Anyone with the link and the password can open them.";
  if (s.restrictIps) return "Only these addresses can open them.";
  return "Anyone with the link can open them.";
}

// The list with `ip` added, or the same list when it is blank or already there.
export function withAddress(list: string[], ip: string): string[] {
  const t = ip.trim();
  return !t || list.includes(t) ? list : [...list, t];
}
