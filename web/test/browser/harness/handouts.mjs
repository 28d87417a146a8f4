// Handout replies for the browser tests, in the shapes the native side answers.
export const t = (v) => ({ k: 'text', v });
export const m = (v) => ({ k: 'math', v });

// A document of `sections` sections, each a section label, a heading and `paras` paragraphs of
// readable length; block ids are short lower-case words ("s0", "h0", "p0x0" …).
export function longDoc({ sections = 6, paras = 6 } = {}) {
  const blocks = [{ id: 'hd', type: 'header', h: 'hhd', subtitle: [t('A long handout for reading')], chips: [[t('Taxation')], [t('Board review')]] }];
  for (let s = 0; s < sections; s++) {
    blocks.push({ id: `s${s}`, type: 'section', h: `hs${s}`, label: `Part ${s + 1}` });
    blocks.push({ id: `h${s}`, type: 'heading', h: `hh${s}`, level: 2, text: [t(`Topic number ${s + 1}`)] });
    for (let p = 0; p < paras; p++) {
      blocks.push({
        id: `p${s}x${p}`,
        type: 'para',
        h: `hp${s}x${p}`,
        text: [t(`Paragraph ${p + 1} of topic ${s + 1} explains the income rules in plain words, `), m('x^2'), t(' then the deductions and the final tax due for the year.')],
      });
    }
  }
  return { blocks, hash: 'doc-hash-1' };
}

export function handoutReply(over = {}) {
  return {
    handout: {
      id: 'ho1',
      title: 'Income taxation of individuals',
      kicker: 'Subtopic',
      subject: { id: 'sub1', name: 'Taxation' },
      doc: longDoc(),
      images: {},
      contentVersion: 3,
      online: false,
      reading: null,
      marks: [],
      bookmarks: [],
      textBoxes: [],
      phoneNotes: [],
      prev: { id: 'ho0', title: 'Basic principles' },
      next: { id: 'ho2', title: 'Corporate income tax' },
      ...over,
    },
  };
}

// An anchor as the native side stores it, for the text of a paragraph of `longDoc`.
export function storedAnchor(blockId, start, end, over = {}) {
  const [, s, p] = /^p(\d+)x(\d+)$/.exec(blockId);
  const text = `Paragraph ${Number(p) + 1} of topic ${Number(s) + 1} explains the income rules in plain words, \uFFFC then the deductions and the final tax due for the year.`;
  return {
    blockId,
    blockHash: `hp${s}x${p}`,
    path: 'text',
    start,
    end,
    quote: text.slice(start, end),
    prefix: text.slice(Math.max(0, start - 32), start),
    suffix: text.slice(end, end + 32),
    ...over,
  };
}
