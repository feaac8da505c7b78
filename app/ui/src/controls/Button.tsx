import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";
import { Icon, type IconName } from "@quenlo/icons";

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  variant?: "primary" | "secondary" | "quiet";
  tone?: "default" | "link" | "danger";
  size?: "medium" | "small";
  icon?: IconName;
  // An icon-only button's accessible name and tooltip.
  label?: string;
  submit?: boolean;
  children?: ReactNode;
  ref?: Ref<HTMLButtonElement>;
}

// A button's look, also for controls that draw their own button (tabs).
export const buttonClass = ({ variant = "secondary", tone = "default", size = "medium" }: Pick<ButtonProps, "variant" | "tone" | "size">): string =>
  `dk-btn dk-btn-${variant} dk-tone-${tone} dk-btn-${size}`;

export function Button({ variant = "secondary", tone = "default", size = "medium", icon, label, submit, children, className, ...rest }: ButtonProps) {
  const iconOnly = label !== undefined && (children === undefined || children === null);
  const cls = [buttonClass({ variant, tone, size }), iconOnly && "dk-btn-icon", className].filter(Boolean).join(" ");
  return (
    <button type={submit ? "submit" : "button"} className={cls} aria-label={iconOnly ? label : undefined} title={iconOnly ? label : rest.title} {...rest}>
      {icon && <Icon name={icon} size={size === "small" ? 14 : 16} />}
      {children}
    </button>
  );
}
