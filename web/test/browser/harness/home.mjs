// The "local/home" reply of the browser tests: 17 weeks of activity from Sunday 11 January 2026.

const DAY = 86_400_000;

export function heatmap(n = 119) {
  const start = Date.UTC(2026, 0, 11);
  return Array.from({ length: n }, (_, i) => {
    const count = (i * 37) % 11 < 4 ? 0 : (i * 13) % 40;
    return { date: new Date(start + i * DAY).toISOString().slice(0, 10), count, level: Math.min(4, Math.ceil(count / 10)) };
  });
}

export function homeReply(over = {}) {
  const { home = {}, settings = {}, ...rest } = over;
  return {
    setupDone: true,
    home: {
      exam: { name: 'Nursing Licensure Examination' },
      targetExamDate: '2026-05-12',
      currentStreak: 5,
      longestStreak: 5,
      dailyGoal: 30,
      todayCount: 18,
      flashcardsDue: 1,
      answered: 1262,
      bankSize: 1730,
      heatmap: heatmap(),
      quote: { text: 'Small steps, every day.', author: 'Florence N.' },
      ...home,
    },
    settings: { displayNameOverride: null, targetExamDate: null, ...settings },
    ...rest,
  };
}
