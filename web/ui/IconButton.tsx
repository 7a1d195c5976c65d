import type { ButtonHTMLAttributes } from 'react';
import { Icon } from './Icon';

type IconButtonProps = {
  icon: string;
  /** Names the button for screen readers and shows as its tooltip. */
  label: string;
  iconClassName?: string;
} & Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'aria-label' | 'title' | 'type' | 'children'>;

/** A button that shows only a glyph, so its label is what names it. */
export function IconButton({
  icon,
  label,
  iconClassName,
  className = 'icon-button',
  ...rest
}: IconButtonProps) {
  return (
    <button type="button" className={className} aria-label={label} title={label} {...rest}>
      <Icon name={icon} className={iconClassName} />
    </button>
  );
}
