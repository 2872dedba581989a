interface Props {
  on: boolean;
  onChange: (on: boolean) => void;
  label: string;
  testId?: string;
}

export function Toggle({ on, onChange, label, testId }: Props) {
  return (
    <button type="button" role="switch" aria-checked={on} aria-label={label} data-testid={testId}
            className={on ? "toggle on" : "toggle"} onClick={() => onChange(!on)}>
      <span className="knob" />
    </button>
  );
}
