import { useId } from 'react';

export function meterValue(fraction: number): number {
  const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  return Math.round(f * 100);
}

export function ProgressMeter({ fraction, label }: { fraction: number; label: string }) {
  const id = useId();
  const value = meterValue(fraction);
  return (
    <div className="meter">
      <div
        className="meter-track"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={value}
        aria-labelledby={id}
      >
        <div className="meter-fill" style={{ width: `${value}%` }} />
      </div>
      <div className="meter-label" id={id}>
        {label}
      </div>
    </div>
  );
}
