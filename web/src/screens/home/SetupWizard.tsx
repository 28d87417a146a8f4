// "/setup": two steps before Home, a daily goal and the exam date. Only what the user changed is saved.
import { useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useQueryClient } from '@tanstack/react-query';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { Icon } from '../../components/Icon';
import { useLocalQuery, writeLocal } from '../../client/local';
import { queryKeys } from '../../client/query';
import { useSettingsSave } from '../../client/refresh';
import { useNow } from './clock';
import type { Obj } from '../../components/study/format';
import { GoalPicker } from './HomeScreen';
import { GOAL, dayLine, initialGoal, isoDate, latestExamDate, localMidnight } from './homeModel';


function Wizard({ settings }: { settings: Obj }) {
  const stored = typeof settings.targetExamDate === 'string' ? settings.targetExamDate : null;
  const [startGoal] = useState(() => initialGoal(settings.dailyGoal));
  const [goal, setGoal] = useState(startGoal);
  const [date, setDate] = useState<string | null>(stored);
  const [step, setStep] = useState<'goal' | 'date'>('goal');
  const [finishing, setFinishing] = useState(false);
  const { save, saving } = useSettingsSave();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const now = useNow(60_000);
  const dateInput = useRef<HTMLInputElement>(null);
  const today = now ?? new Date();

  const finish = async (withSave: boolean) => {
    setFinishing(true);
    if (withSave) {
      const fields: Obj = {};
      if (goal !== startGoal) fields.dailyGoal = goal;
      if (date != null && date !== stored) fields.targetExamDate = date;
      if (Object.keys(fields).length > 0 && !(await save({ fields }))) {
        setFinishing(false);
        return;
      }
    }
    await writeLocal('local/setup-done', {});
    // Home decides by its reply's `setupDone`: the reply kept from before this step would send the
    // user straight back here while the fresh one loads.
    qc.removeQueries({ queryKey: queryKeys.local('local/home', {}) });
    await qc.invalidateQueries({ queryKey: queryKeys.localGroup });
    navigate('/', { replace: true });
  };

  const chosen = date ? localMidnight(date) : null;
  const long = (d: Date) => d.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
  const short = (d: Date) => d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
  const busy = saving || finishing;

  return (
    <div className="setup-wizard" data-skel-page="setup">
      <header className="wizard-head">
        {step === 'date' ? (
          <button type="button" className="icon-btn" aria-label="Back" onClick={() => setStep('goal')}>
            <Icon name="back" />
          </button>
        ) : null}
        <div className="kicker">STEP {step === 'goal' ? 1 : 2} OF 2</div>
        <h1 className="page-title">
          {step === 'goal' ? (
            <>
              Set a <em>daily reading.</em>
            </>
          ) : (
            <>
              Pick your <em>exam date.</em>
            </>
          )}
        </h1>
        <div className="step-pills" aria-hidden="true">
          <span className="on" />
          <span className={step === 'date' ? 'on' : ''} />
        </div>
      </header>

      {step === 'goal' ? (
        <section className="wizard-body">
          <p className="wizard-value" aria-live="polite">
            {goal}
          </p>
          <p className="kicker">questions per day</p>
          <p className="help">A small number you'll keep. We'll keep the streak.</p>
          <div className="goal-steppers">
            <button type="button" className="stepper-btn" aria-label="Five fewer" disabled={goal <= GOAL.min} onClick={() => setGoal(Math.max(GOAL.min, goal - 5))}>
              −
            </button>
            <GoalPicker value={goal} onChange={setGoal} rangeLabel="Daily goal" />
            <button type="button" className="stepper-btn" aria-label="Five more" disabled={goal >= GOAL.max} onClick={() => setGoal(Math.min(GOAL.max, goal + 5))}>
              +
            </button>
          </div>
          <div className="goal-scale" aria-hidden="true">
            <span>5</span>
            <span>250</span>
            <span>500</span>
          </div>
        </section>
      ) : (
        <section className="wizard-body">
          <p className={chosen ? 'wizard-date chosen' : 'wizard-date'}>{chosen ? long(chosen) : 'No date yet'}</p>
          <p className="kicker">{chosen && now ? dayLine(date!, today) : chosen ? '\u00a0' : 'pick a date below'}</p>
          <p className="help">We'll show a countdown on your home screen.</p>
          <label className="date-button">
            <span className="btn-ghost" aria-hidden="true">
              {chosen ? 'Change date' : 'Pick a date'}
            </span>
            <input
              ref={dateInput}
              type="date"
              aria-label="Exam date"
              min={isoDate(today)}
              max={latestExamDate(today)}
              value={date ?? ''}
              onClick={() => {
                try {
                  dateInput.current?.showPicker?.();
                } catch {
                  /* the picker opens only from a user gesture where it exists */
                }
              }}
              onChange={(e) => setDate(e.target.value === '' ? null : e.target.value)}
            />
          </label>
          <p className="wizard-note">
            {chosen
              ? `“You'll see this countdown on the home screen every day until ${short(chosen)}.”`
              : '“Set the day you sit the exam — we\'ll pace the reminders from there.”'}
          </p>
        </section>
      )}

      <footer className="wizard-foot">
        <button type="button" className="btn-ghost" disabled={busy} onClick={() => void finish(false)}>
          Skip for now
        </button>
        {step === 'goal' ? (
          <button type="button" className="btn" onClick={() => setStep('date')}>
            Continue
          </button>
        ) : (
          <button type="button" className="btn" disabled={busy} onClick={() => void finish(true)}>
            {busy ? 'Saving…' : 'Open Home'}
          </button>
        )}
      </footer>
    </div>
  );
}

export function SetupWizard() {
  const q = useLocalQuery<{ settings?: unknown }>('local/settings');
  if (q.isPending) return <PageSkeleton page="setup" />;
  if (q.isError) return <LoadFailure retry={() => void q.refetch()} />;
  const s = q.data?.settings;
  return <Wizard settings={s !== null && typeof s === 'object' ? (s as Obj) : {}} />;
}
