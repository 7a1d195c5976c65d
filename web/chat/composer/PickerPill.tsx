import { Icon } from '../../ui/Icon';

/** The pill that opens a choice menu: an icon and the current choice, named for screen readers. */
export function PickerPill({
  icon,
  text,
  detail,
  label,
  open,
  onToggle,
  testId,
}: {
  icon: string;
  text: string;
  /** A second, quieter part of the text (the provider of a model). */
  detail?: string;
  label: string;
  open: boolean;
  onToggle: () => void;
  testId: string;
}) {
  return (
    <button
      type="button"
      className="composer-pill"
      aria-haspopup="menu"
      aria-expanded={open}
      aria-label={label}
      onClick={onToggle}
      data-testid={testId}
    >
      <Icon name={icon} /> <span>{text}</span>
      {detail && <span className="composer-pill__detail">{detail}</span>}
    </button>
  );
}
