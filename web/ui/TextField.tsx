import type { InputHTMLAttributes } from 'react';

type Props = { label: string; testId?: string } & InputHTMLAttributes<HTMLInputElement>;

/** A labelled input; the label names the field for assistive technology and tests. */
export function TextField({ label, testId, ...input }: Props) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <input className="input" data-testid={testId} {...input} />
    </label>
  );
}
