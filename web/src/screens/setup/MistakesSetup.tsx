// "/review/mistakes/setup": a review drawn from the unresolved mistakes of one subject or all.
import { useMemo, useState } from 'react';
import { useSearchParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { useLocalQuery } from '../../client/local';
import { arr, str } from '../../components/study/format';
import { readStudy, type Study } from '../study/studyData';
import { clamp, estimateMinutes, mistakesLength, mistakesLengthOf } from './setupModel';
import { ChoiceCards, DrillSummary, PresetChips, SectionHead, SetupActions, Stepper, TopicMarker, TopicPicker, useQuizStarter, useStickyPane, type PickerTopic } from './SetupParts';

interface MistakeTopic extends PickerTopic {
  subject: string;
  topic: string;
}

// One entry per topic of the mistakes list, counted, named with the subject when none is chosen.
export function mistakeTopics(items: unknown, withSubject: boolean): MistakeTopic[] {
  const map = new Map<string, MistakeTopic>();
  for (const raw of arr(items)) {
    const it = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
    const id = str(it.topicId);
    if (!id) continue;
    const cur = map.get(id);
    if (cur) cur.questions += 1;
    else {
      const subject = str(it.subject);
      const topic = str(it.topic);
      map.set(id, { id, subject, topic, name: withSubject ? `${subject} · ${topic}` : topic, questions: 1 });
    }
  }
  return [...map.values()].sort((a, b) => a.subject.localeCompare(b.subject) || a.topic.localeCompare(b.topic));
}

function Setup({ study, topics, subjectId, subjectName }: { study: Study; topics: MistakeTopic[]; subjectId: string | null; subjectName: string | null }) {
  const [selected, setSelected] = useState<Set<string>>(() => new Set(topics.map((t) => t.id)));
  const b = topics.filter((t) => selected.has(t.id)).reduce((n, t) => n + t.questions, 0);
  const rule = mistakesLength(b);
  const [choice, setChoice] = useState<number | 'custom'>(() => mistakesLength(topics.reduce((n, t) => n + t.questions, 0)).defaultPreset);
  const [custom, setCustom] = useState(20);
  const [slice, setSlice] = useState<'freshest' | 'longestUntouched'>('freshest');
  const starter = useQuizStarter();
  const sticky = useStickyPane<HTMLElement>();
  const scopeId = subjectId ?? `${study.exam!.id}:all`;
  const active = study.active.find((a) => a.mode === 'mistakes' && a.scopeId === scopeId) ?? null;
  const disabled = active != null;
  const length = mistakesLengthOf(choice, custom, b);
  const allSelected = selected.size === topics.length;
  const start = (replace: boolean) => {
    const body: Record<string, unknown> = {
      mode: 'mistakes',
      examId: study.exam!.id,
      subjectId,
      topicIds: allSelected ? [] : topics.filter((t) => selected.has(t.id)).map((t) => t.id),
      length,
      slice,
      reveal: 'each',
    };
    if (replace) body.replace = true;
    void starter.start(body);
  };
  return (
    <section className="setup-pane card" ref={sticky.ref} style={sticky.style} aria-label="Review setup">
      <SectionHead numeral="I" name="SCOPE" hint="which mistakes" />
      <TopicPicker
        topics={topics}
        selected={selected}
        onChange={setSelected}
        disabled={disabled}
        marker={(t) => <TopicMarker answered={study.topicStats[t.id]?.answered ?? 0} mastery={study.topicStats[t.id]?.mastery ?? 0} />}
      />
      <SectionHead numeral="II" name="LENGTH" hint="how many questions" />
      <PresetChips presets={rule.presets} value={choice} onChange={setChoice} disabled={disabled} />
      {choice === 'custom' ? (
        <Stepper value={clamp(custom, rule.customMin, rule.customMax)} min={rule.customMin} max={rule.customMax} label="questions" onChange={setCustom} disabled={disabled} />
      ) : null}
      <SectionHead numeral="III" name="SELECTION" hint="which end of the pool" />
      <ChoiceCards
        label="Selection"
        value={slice}
        onChange={setSlice}
        disabled={disabled}
        options={[
          ['freshest', 'Freshest', 'What you missed most recently'],
          ['longestUntouched', 'Longest untouched', "What you haven't revisited in a while"],
        ]}
      />
      <DrillSummary
        rows={[
          ['Subject', subjectName ?? 'All subjects'],
          ['Source', allSelected ? 'Your unresolved mistakes' : `From ${selected.size} of ${topics.length} topics`],
          ['Length', `${length} q`],
          ['Timer', 'untimed'],
        ]}
        estimate={`${estimateMinutes(length)}m`}
      />
      <SetupActions active={active} beginLabel="Begin review" replaceLabel="Start over" busy={starter.busy} disabled={b === 0 || selected.size === 0} onStart={start} />
      <p className="help setup-status">
        {length} q · ≈{estimateMinutes(length)}m
      </p>
      {starter.dialog}
    </section>
  );
}

export function MistakesSetup() {
  const [params] = useSearchParams();
  const subjectId = params.get('subject');
  const list = useLocalQuery<{ items?: unknown; exam?: unknown }>('local/review', { kind: 'mistakes', subject: subjectId, full: false });
  const studyQ = useLocalQuery<unknown>('local/study', {});
  const topics = useMemo(() => mistakeTopics(list.data?.items, subjectId == null), [list.data, subjectId]);
  if (list.isPending || studyQ.isPending) return <PageSkeleton page="mistakes-setup" />;
  if (list.isError || studyQ.isError) {
    return (
      <LoadFailure
        retry={() => {
          void list.refetch();
          void studyQ.refetch();
        }}
      />
    );
  }
  const study = readStudy(studyQ.data);
  if (!study.exam || list.data?.exam == null) return <NotFoundPage notFound />;
  const subjectName = subjectId ? (study.subjects.find((s) => s.id === subjectId)?.name ?? null) : null;
  return (
    <div className="page setup-page narrow" data-skel-page="mistakes-setup">
      <AppLink href={subjectId ? `/review/mistakes?subject=${encodeURIComponent(subjectId)}` : '/review/mistakes'} className="crumb">
        <Icon name="back" size={16} />
        Mistakes
      </AppLink>
      <header className="setup-head">
        <div className="kicker">{subjectName ? `MISTAKES · ${subjectName.toUpperCase()}` : 'MISTAKES'}</div>
        <h1 className="page-title">
          Compose the <em>review</em>
        </h1>
      </header>
      {topics.length === 0 ? (
        <div className="card empty-card">
          <div className="kicker">NOTHING TO REVIEW</div>
          <p>No unresolved mistakes in this scope.</p>
        </div>
      ) : (
        <Setup key={subjectId ?? 'all'} study={study} topics={topics} subjectId={subjectId} subjectName={subjectName} />
      )}
    </div>
  );
}
