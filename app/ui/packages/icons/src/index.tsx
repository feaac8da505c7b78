import { DRAWINGS } from "./drawings";

export type IconName = keyof typeof DRAWINGS;

// Every name of the set, in the set's order.
export const iconNames = Object.keys(DRAWINGS) as IconName[];

export interface IconProps {
  name: IconName;
  size?: number;
  label?: string;
  className?: string;
}

// Decorative unless labelled; a labelled icon is an image named by its label.
export function Icon({ name, size = 16, label, className }: IconProps) {
  return (
    <svg
      className={className ? `dk-icon ${className}` : "dk-icon"}
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      focusable="false"
      {...(label ? { role: "img", "aria-label": label } : { "aria-hidden": true })}
      dangerouslySetInnerHTML={{ __html: DRAWINGS[name] }}
    />
  );
}
