// The shelf's segment bar, the book's chapters and the notes filter.
import { describe, expect, it } from 'vitest';
import { bookChapters, filterWithNotes, segmentLayout, subjectColour, type ReadingState } from '../../src/screens/handouts/HandoutShelf';

describe('reading segments', () => {
  it('merges runs of equal states when there is no room for gaps', () => {
    const states: ReadingState[] = Array.from({ length: 300 }, (_, i) => (i < 120 ? 'read' : i < 130 ? 'inProgress' : 'notStarted'));
    const segs = segmentLayout(states, 240);
    expect(segs.map((s) => s.state)).toEqual(['read', 'inProgress', 'notStarted']);
    expect(segs[0].x).toBe(0);
    expect(segs[0].width).toBeCloseTo(96, 6);
    expect(segs[1].x).toBeCloseTo(96, 6);
    expect(segs[2].x + segs[2].width).toBeCloseTo(240, 6);
  });

  it('gives every handout its own segment with gaps when there is room', () => {
    const segs = segmentLayout(['read', 'read', 'notStarted'], 300);
    expect(segs).toHaveLength(3);
    // r = 100, gap 3, width (300 − 6) / 3 = 98.
    expect(segs.map((s) => [s.x, s.width])).toEqual([[0, 98], [101, 98], [202, 98]]);
  });

  it('draws nothing without states or width', () => {
    expect(segmentLayout([], 100)).toEqual([]);
    expect(segmentLayout(['read'], 0)).toEqual([]);
    expect(segmentLayout(['read'], Number.NaN)).toEqual([]);
  });
});

describe('book and notes', () => {
  it('starts a chapter whenever the topic changes', () => {
    const e = (id: string, topicId: string, kind = 'subtopic') => ({ id, kind, topicId, topic: `Topic ${topicId}`, title: id, state: 'notStarted' });
    const chapters = bookChapters([e('q', '', 'quick_reference'), e('1', 'A'), e('2', 'B'), e('3', 'A'), e('4', 'B'), e('5', 'B')]);
    expect(chapters.map((c) => [c.topic, c.entries.map((x) => x.id).join('')])).toEqual([
      ['Topic A', '1'],
      ['Topic B', '2'],
      ['Topic A', '3'],
      ['Topic B', '45'],
    ]);
  });

  it('keeps only text boxes and marks with notes, dropping what is left empty', () => {
    const subjects = [
      { id: 's1', handouts: [{ id: 'h1', marks: [{ kind: 'highlight', note: null }, { kind: 'highlight', note: '  ' }] }] },
      { id: 's2', handouts: [{ id: 'h2', marks: [{ kind: 'highlight', note: 'why' }, { kind: 'textbox', note: 'box' }, { kind: 'highlight' }] }, { id: 'h3', marks: 'bad' }] },
    ];
    const kept = filterWithNotes(subjects);
    expect(kept.map((s) => s.id)).toEqual(['s2']);
    expect((kept[0].handouts as { marks: unknown[] }[]).map((h) => h.marks.length)).toEqual([2]);
  });

  it('picks subject colours by position, wrapping every six', () => {
    expect([1, 2, 6, 7, 0, -5, 'x'].map(subjectColour)).toEqual(['var(--gold)', 'var(--accent)', 'var(--ink3)', 'var(--gold)', 'var(--ink3)', 'var(--gold)', 'var(--gold)']);
  });
});
