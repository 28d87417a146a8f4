// The rules of the quiz setups that need no screen: lengths, presets, bounds and estimates.

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function estimateMinutes(questions: number): number {
  return Math.max(1, Math.round((questions * 50) / 60));
}

const numerals = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII', 'VIII', 'IX', 'X', 'XI', 'XII'];

export function chapterNumeral(position: number): string {
  return position >= 0 && position < numerals.length ? numerals[position] : String(position + 1);
}

export interface Preset {
  value: number;
  enabled: boolean;
}

export interface LengthRule {
  presets: Preset[];
  defaultPreset: number;
  customMin: number;
  customMax: number;
}

// Practice over one topic: pool size w is the topic's questions, or its wrong ones.
export function practiceLength(w: number, pool: 'all' | 'wrong'): LengthRule {
  const e = Math.min(w, 200);
  return {
    presets: [5, 10, 15, 20, 30].map((value) => ({ value, enabled: pool === 'all' || value <= w })),
    defaultPreset: 15,
    customMin: Math.min(5, e),
    customMax: e,
  };
}

export const RANDOM_PRESETS = [10, 20, 30, 50, 100];

// Random and mock over the selected topics of one subject, pool c questions.
export function randomMockBounds(c: number, mock: boolean): { min: number; max: number } {
  const max = Math.min(c, mock ? 250 : 200);
  return { min: Math.min(5, max), max };
}

export function randomPresetLength(preset: number, c: number): number {
  return Math.min(preset, c);
}

export const MOCK_DURATION = { min: 5, max: 360, step: 5, initial: 60 };

// Mistakes: b unresolved mistakes in the selected topics.
export function mistakesLength(b: number): LengthRule {
  const f = Math.min(b, 200);
  const presets = b < 5 ? [{ value: b, enabled: true }] : [5, 10, 20, 30, 50].map((value) => ({ value, enabled: value <= b }));
  const cap = Math.min(20, b);
  const defaultPreset = b < 5 ? b : Math.max(...presets.filter((p) => p.value <= cap).map((p) => p.value));
  return { presets, defaultPreset, customMin: Math.min(5, f), customMax: f };
}

export function mistakesLengthOf(choice: number | 'custom', custom: number, b: number): number {
  const rule = mistakesLength(b);
  const n = choice === 'custom' ? clamp(custom, rule.customMin, rule.customMax) : Math.min(choice, b);
  return Math.max(1, n);
}

// "All 4 topics", "2 of 4 topics".
export function topicToggleText(selected: number, total: number): string {
  if (selected === total) return `All ${total} ${total === 1 ? 'topic' : 'topics'}`;
  return `${selected} of ${total} topics`;
}

// The setup pane stays in view: top offset min(24, window height − pane height − 24).
export function stickyTop(windowHeight: number, paneHeight: number): number {
  return Math.min(24, windowHeight - paneHeight - 24);
}
