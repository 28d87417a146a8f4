// The question editor's rules: a new form, type changes, marking options and the validation whose
// first failing rule is shown under the form.
import { correctCount, type FormType, type QuestionForm } from './libraryModel';

export const MIN_OPTIONS = 2;
export const MAX_OPTIONS = 10;

export function newQuestionForm(): QuestionForm {
  return {
    stem: '',
    type: 'single',
    selectN: null,
    stemImage: null,
    explanation: '',
    explanationImage: null,
    options: Array.from({ length: 4 }, () => ({ text: '', isCorrect: false, image: null })),
  };
}

export function changeType(q: QuestionForm, type: FormType): QuestionForm {
  if (type === 'single') {
    const first = q.options.findIndex((o) => o.isCorrect);
    return { ...q, type, selectN: null, options: q.options.map((o, i) => ({ ...o, isCorrect: i === first })) };
  }
  if (type === 'select_n') {
    const c = correctCount(q);
    const n = Math.max(1, Math.min(c > 0 ? c : 2, q.options.length - 1));
    return { ...q, type, selectN: n };
  }
  return { ...q, type, selectN: null };
}

export function markCorrect(q: QuestionForm, index: number): QuestionForm {
  if (q.type === 'single') return { ...q, options: q.options.map((o, i) => ({ ...o, isCorrect: i === index })) };
  return { ...q, options: q.options.map((o, i) => (i === index ? { ...o, isCorrect: !o.isCorrect } : o)) };
}

export function validateQuestion(q: QuestionForm): string | null {
  if (q.stem.trim() === '' && !q.stemImage) return 'Write the question stem.';
  const n = q.options.length;
  if (n < MIN_OPTIONS || n > MAX_OPTIONS) return 'Use 2–10 options.';
  if (q.options.some((o) => o.text.trim() === '' && !o.image)) return 'Every option needs text or an image.';
  const correct = correctCount(q);
  if (q.type === 'single' && correct !== 1) return 'Mark exactly one correct option.';
  if (q.type === 'sata' && correct < 1) return 'Mark at least one correct option.';
  if (q.type === 'select_n') {
    const sel = q.selectN ?? 0;
    if (!Number.isInteger(sel) || sel < 1 || sel >= n) return `N must be between 1 and ${n - 1}.`;
    if (correct !== sel) return `Mark exactly ${sel} correct ${sel === 1 ? 'option' : 'options'}.`;
  }
  return null;
}
