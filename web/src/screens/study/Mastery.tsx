// The mastery meter of subjects and topics: the percent in its score tone, or "New" before any answer.
import { percentText, scoreTone } from '../../components/study/format';

export function MasteryMeter({ answered, mastery }: { answered: number; mastery: number }) {
  if (answered <= 0) return <span className="mastery mastery-new">New</span>;
  const tone = scoreTone(mastery, true);
  return (
    <span className="mastery">
      <span className="bar" aria-hidden="true">
        <span className={`bar-fill tone-${tone}`} style={{ width: percentText(Math.min(1, Math.max(0, mastery))) }} />
      </span>
      <span className={`mastery-pct tone-${tone}`}>{percentText(mastery)}</span>
    </span>
  );
}
