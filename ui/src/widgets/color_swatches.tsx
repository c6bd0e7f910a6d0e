// The six project colours as round swatches.
export const PROJECT_COLORS = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899'] as const;

export function ColorSwatches({
  value, onChange, ariaLabel, style,
}: { value: string; onChange: (c: string) => void; ariaLabel: (c: string) => string; style?: React.CSSProperties }) {
  return (
    <div className="z-swatches" style={style}>
      {PROJECT_COLORS.map((c) => (
        <button
          key={c}
          type="button"
          className="z-swatch"
          aria-label={ariaLabel(c)}
          aria-pressed={c === value}
          style={{ background: c, borderColor: c === value ? 'var(--fg)' : 'transparent' }}
          onClick={() => onChange(c)}
        />
      ))}
    </div>
  );
}
