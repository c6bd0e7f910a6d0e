// The small history curve of the monitor tab's cards and the security trend: an SVG line in a
// 100 × 28 box stretched to its place, with the figures as text for screen readers.
import { useTranslation } from 'react-i18next';

export const SPARK_W = 100;
export const SPARK_H = 28;

/** The curve's path, or null with fewer than two values; nulls are dropped first. */
export function sparklinePath(values: (number | null | undefined)[], max?: number): string | null {
  const v = values.filter((x): x is number => typeof x === 'number' && Number.isFinite(x));
  if (v.length < 2) return null;
  const top = max ?? Math.max(1, ...v);
  const step = SPARK_W / (v.length - 1);
  return v
    .map((x, i) => {
      const y = SPARK_H - (Math.min(x, top) / top) * SPARK_H;
      return `${i === 0 ? 'M' : 'L'}${(i * step).toFixed(2)},${y.toFixed(2)}`;
    })
    .join(' ');
}

export function Sparkline({ values, max, label, width, format = (x) => String(Math.round(x)) }: {
  values: (number | null | undefined)[];
  max?: number;
  /** What the curve shows, for screen readers: "CPU", "Trend"… */
  label: string;
  width?: number;
  format?: (x: number) => string;
}) {
  const { t } = useTranslation('monitorView');
  const d = sparklinePath(values, max);
  if (d === null) return <div className="z-spark-empty">{t('sparkline.collecting')}</div>;
  const shown = values.filter((x): x is number => typeof x === 'number' && Number.isFinite(x));
  const first = shown[0];
  const last = shown[shown.length - 1];
  const summary = t('sparkline.summary', {
    label, first: format(first), last: format(last), min: format(Math.min(...shown)), max: format(Math.max(...shown)),
  });
  return (
    <svg
      className="z-spark"
      viewBox={`0 0 ${SPARK_W} ${SPARK_H}`}
      preserveAspectRatio="none"
      role="img"
      aria-label={summary}
      style={width ? { width } : undefined}
      data-testid="sparkline"
    >
      <title>{summary}</title>
      <path d={d} fill="none" stroke="currentColor" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
    </svg>
  );
}
