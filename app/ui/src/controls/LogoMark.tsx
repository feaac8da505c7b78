// The product mark: a rack unit with a lit lamp and a patch cable.
export function LogoMark({ size = 20 }: { size?: number }) {
  const small = size <= 24;
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" className="dk-logo">
      <rect x="2.5" y="5" width="19" height="14" rx="4" fill="var(--dk-ink-strong)" />
      <circle cx="8" cy="12" r={small ? 3 : 2.4} fill="var(--dk-signal)" />
      <path d="M13 12h3.5a3 3 0 0 1 3 3v6" stroke="var(--dk-wire)" strokeWidth={small ? 2.4 : 1.8} fill="none" strokeLinecap="round" />
    </svg>
  );
}
