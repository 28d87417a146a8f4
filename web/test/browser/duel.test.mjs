// The duel screens in Chromium against the mock shell: the lobby, a match driven through scripted
// replies of the duel routes, the result and the ladder.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, bodiesOf, ok, studyConfig } from './harness/study.mjs';

const session = browserSuite();

const hub = {
  exam: { id: 'e1', shortName: 'NLE' },
  data: { enabled: true, rules: { questionCount: 10, perQuestionMs: 20_000, basePoints: 100, speedPoints: 50, confirmMs: 15_000, broadcastGraceMs: 8_000 }, rank: { tier: 1, stars: 0, rank: 12, seasonOrdinal: 3 } },
};

const question = {
  subject: 'Fundamentals',
  stem: 'Which pulse site is checked first in an adult who collapses?',
  stemImages: [],
  type: 'single',
  labelStyle: 'letter',
  options: [
    { id: 'o1', text: 'Radial', images: [] },
    { id: 'o2', text: 'Pedal', images: [] },
    { id: 'o3', text: 'Carotid', images: [] },
  ],
};

// The duel routes answer by action; the match view is made on first ask (times from the page's clock).
function duelReplies(kind) {
  let view = null;
  const make = () => {
    const now = Date.now();
    if (kind === 'pairing') return { status: 'pairing', serverNow: now, confirmDeadline: now + 15_000, myConfirmed: false, oppConfirmed: false };
    if (kind === 'lost') return { status: 'finished', serverNow: now, outcome: 'opponent', reason: 'score', myPoints: 120, oppPoints: 260, rank: { tierBefore: 1, tierAfter: 1, starsBefore: 0, starsAfter: 0 } };
    return { status: 'active', serverNow: now, index: 0, total: 10, startsAt: now - 500, deadline: now + 60_000, myPoints: 0, oppPoints: 0, opponent: { name: 'Bea', tier: 2, stars: 1 } };
  };
  window.__mock.setRoute('/api/telv/duel/action', (body) => {
    if (body.action === 'admission') return { status: 200, body: { admitted: true, sessionToken: 'tok' } };
    if (body.action === 'enqueue') return { status: 200, body: { status: 'matched', matchId: 'm-1', opponentName: 'Bea' } };
    if (body.action === 'accept_challenge') return { status: 400, body: { error: 'invalid_field' } };
    if (body.action === 'view') return { status: 200, body: (view ??= make()) };
    return { status: 200, body: { ok: true } };
  });
}

function open(path, { kind = 'active', routes = {} } = {}) {
  const all = { 'local/duel': ok(hub), '/api/telv/duel/question': ok(question), ...routes };
  return session.open(path, studyConfig(all, { config: { commands: { duel_events: { deferred: true } } } }), { init: duelReplies, initArg: kind });
}

const actions = (page, name) => page.evaluate((n) => window.__mock.calls.filter((c) => c.args?.path === '/api/telv/duel/action' && c.args.body.action === n).map((c) => c.args.body), name);

describe('duel screens', () => {
  it('the join field keeps six letters and digits; Join waits for all six', async () => {
    const { page } = await open('/study/duel');
    await page.getByRole('button', { name: 'Join by Code' }).click();
    const field = page.getByLabel('Challenge code');
    await field.fill('ab-c1');
    assert.equal(await field.inputValue(), 'ABC1');
    assert.ok(await page.getByRole('button', { name: 'Join', exact: true }).isDisabled());
    await field.fill('ab-c12x9');
    assert.equal(await field.inputValue(), 'ABC12X');
    await field.press('Enter');
    await page.getByText('Challenge not found.').waitFor();
    assert.deepEqual(await actions(page, 'accept_challenge'), [{ action: 'accept_challenge', code: 'ABC12X' }]);
  });

  it('in a match, "3" picks the third option and Enter locks in; Enter with nothing picked does nothing', async () => {
    const { page } = await open('/study/duel');
    await page.getByRole('button', { name: 'Ranked Match' }).click();
    const duel = page.getByRole('region', { name: 'Duel' });
    await duel.getByText('Which pulse site is checked first in an adult who collapses?').waitFor();
    await page.keyboard.press('Enter');
    assert.deepEqual(await actions(page, 'submit'), []);
    await page.keyboard.press('3');
    assert.equal(await duel.getByRole('radio', { checked: true }).textContent(), 'COption C: Carotid');
    await page.keyboard.press('Enter');
    await duel.getByText('Answer locked — waiting for Bea…').waitFor();
    assert.deepEqual(await actions(page, 'submit'), [{ action: 'submit', match_id: 'm-1', index: 0, picks: ['o3'] }]);
  });

  it('a ranked loss at zero stars holds the tier floor', async () => {
    const { page } = await open('/study/duel', { kind: 'lost' });
    await page.getByRole('button', { name: 'Ranked Match' }).click();
    const duel = page.getByRole('region', { name: 'Duel' });
    await duel.getByText('Defeat').waitFor();
    assert.equal(await duel.locator('.rank-note').textContent(), 'TIER FLOOR HOLDS · NO STAR LOST');
    assert.equal(await duel.getByText('Bea edged you out.').count(), 1);
    assert.equal((await actions(page, 'record')).length, 1);
    await duel.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('button', { name: 'Ranked Match' }).waitFor();
  });

  it('leaving while the match is confirming asks first', async () => {
    const { page } = await open('/study/duel', { kind: 'pairing' });
    await page.getByRole('button', { name: 'Ranked Match' }).click();
    await page.getByRole('region', { name: 'Duel' }).getByText('TO ACCEPT').waitFor();
    const asked = new Promise((resolve) => page.once('dialog', (d) => resolve(d.type()) || d.dismiss()));
    await page.evaluate(() => setTimeout(() => location.reload(), 0));
    assert.equal(await asked, 'beforeunload');
  });

  it('a ladder whose season has ended shows the exam’s short name instead of a countdown', async () => {
    const ladder = {
      exam: { shortName: 'nle' },
      data: { entries: [{ rank: 1, name: 'Bea Lim', tier: 5, stars: 12, wins: 30, losses: 10, me: false }], me: { rank: 40, tier: 1, stars: 2, seasonOrdinal: 3, seasonEndsAt: '2020-01-01T00:00:00Z' } },
    };
    const { page } = await open('/study/duel/ladder', { routes: { 'local/duel/ladder': ok(ladder) } });
    await page.getByRole('heading', { name: 'Top Duelists' }).waitFor();
    assert.equal(await page.locator('.season-exam').textContent(), 'NLE');
    assert.equal(await page.getByText('SEASON ENDS').count(), 0);
    assert.equal(await page.locator('.champion').getByText('75%').count(), 1);
    assert.equal(await page.locator('.ladder-row.me').getByText('You').count(), 1);
  });
});
