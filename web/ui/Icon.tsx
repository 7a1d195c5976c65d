/** A glyph of the bundled Material Symbols font. */
export function Icon({ name, className }: { name: string; className?: string }) {
  return (
    <span className={className ? `icon ${className}` : 'icon'} aria-hidden="true">
      {name}
    </span>
  );
}
