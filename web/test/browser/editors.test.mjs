// The card and question editors in Chromium: pictures drawn in the page, shrunk, encoded and sent as
// base64; saving cards and a test's whole question list; the editors' refusals.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './harness/browser.mjs';
import { browserSuite, bodiesOf, studyConfig } from './harness/study.mjs';
import { card, installLibraryRoutes, libDeck, library, libTest, NOW, storedQuestion } from './harness/library.mjs';

const session = browserSuite({ clock: NOW, context: { timezoneId: 'Asia/Manila' } });
const OP = '/api/telv/library/op';
const IMAGE = '/api/telv/library/image';

const sample = () =>
  library({
    tests: [libTest('t1', { title: 'Vital signs drill' })],
    decks: [libDeck('d1', { title: 'Lab values', cardCount: 2 })],
    items: {
      t1: [
        storedQuestion(0),
        storedQuestion(1, { type: 'select_n', select_n: 2, options: [{ text: 'A', is_correct: true }, { text: 'B', is_correct: true }, { text: 'C', is_correct: false }] }),
      ],
    },
    cards: { d1: [card('d1-c1', { updatedAt: NOW - 86_400_000 }), card('d1-c2')] },
  });

// The image route names each upload after its owner and counts them.
function imageRoute() {
  let n = 0;
  window.__mock.setRoute('/api/telv/library/image', (b) => ({ status: 200, body: { path: `${b.id}/p${++n}.webp`, sha256: String(n).repeat(64) } }));
}

async function open(path, { theme = 'dark', noWebp = false } = {}) {
  const o = await session.open(path, studyConfig({}, { settings: { theme } }), { init: installLibraryRoutes, initArg: sample() });
  await o.page.evaluate(imageRoute);
  if (noWebp) {
    // A web view that cannot encode WebP answers PNG for it, as WebKit does.
    await o.page.evaluate(() => {
      const original = HTMLCanvasElement.prototype.toBlob;
      HTMLCanvasElement.prototype.toBlob = function (cb, type, q) {
        return original.call(this, cb, type === 'image/webp' ? 'image/png' : type, q);
      };
    });
  }
  await o.page.locator('.library').waitFor();
  return o;
}

// Puts a picture drawn in the page (or `bytes` zero bytes of `type`) into a file input.
async function putPicture(page, inputSelector, { width = 0, height = 0, bytes = 0, type = 'image/png' }) {
  await page.evaluate(
    async ({ sel, width, height, bytes, type }) => {
      let blob;
      if (bytes > 0) {
        blob = new Blob([new Uint8Array(bytes)], { type });
      } else {
        const c = document.createElement('canvas');
        c.width = width;
        c.height = height;
        const g = c.getContext('2d');
        const grad = g.createLinearGradient(0, 0, width, height);
        grad.addColorStop(0, '#7a2e2a');
        grad.addColorStop(1, '#d9a84e');
        g.fillStyle = grad;
        g.fillRect(0, 0, width, height);
        g.fillStyle = '#fff';
        g.beginPath();
        g.arc(width / 2, height / 2, Math.min(width, height) / 4, 0, Math.PI * 2);
        g.fill();
        blob = await new Promise((r) => c.toBlob(r, type));
      }
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'photo', { type }));
      const input = document.querySelector(sel);
      input.files = dt.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    },
    { sel: inputSelector, width, height, bytes, type },
  );
}

// The size and format of what the native side received, decoded from its base64.
function received(page, nth) {
  return page.evaluate(async ({ path, nth }) => {
    const call = window.__mock.calls.filter((c) => c.cmd === 'app_call' && c.args.path === path)[nth];
    const bytes = Uint8Array.from(atob(call.args.body.data), (ch) => ch.charCodeAt(0));
    const bmp = await createImageBitmap(new Blob([bytes]));
    const magic = bytes[0] === 0xff && bytes[1] === 0xd8 ? 'jpeg' : String.fromCharCode(...bytes.slice(8, 12)) === 'WEBP' ? 'webp' : 'other';
    return { width: bmp.width, height: bmp.height, magic, kind: call.args.body.kind, id: call.args.body.id };
  }, { path: IMAGE, nth });
}

const images = async (page) => (await bodiesOf(page, IMAGE)).length;

describe('pictures', () => {
  it('a 4000 × 3000 photo arrives at 1280 × 960 as WebP and goes in at the start of an empty front with no newline before it', async () => {
    const { page } = await open('/library?shelf=decks&sel=d1');
    await page.getByRole('button', { name: 'Add card' }).click();
    const d = page.getByRole('dialog', { name: 'Add card' });
    await putPicture(page, 'input[aria-label="Front picture file"]', { width: 4000, height: 3000 });
    await page.waitForFunction(() => document.querySelector('#card-front').value !== '');
    assert.equal(await d.getByLabel('Front', { exact: true }).inputValue(), '![](d1/p1.webp)\n');
    assert.deepEqual(await received(page, 0), { width: 1280, height: 960, magic: 'webp', kind: 'deck', id: 'd1' });
    await d.getByLabel('Back', { exact: true }).fill('A **gradient** sun.');
    await d.getByRole('button', { name: 'Preview' }).click();
    await d.locator('.card-preview img').waitFor();
    await screenshot(page, 'editor-card-dark');
    await d.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.toast').getByText('Card added.').waitFor();
    assert.deepEqual((await bodiesOf(page, OP)).at(-1), {
      op: 'card.create',
      deckId: 'd1',
      front: '![](d1/p1.webp)\n',
      back: 'A **gradient** sun.',
      images: { 'd1/p1.webp': '1'.repeat(64) },
    });
    await d.waitFor({ state: 'detached' });
  });

  it('a 600 × 400 picture keeps its size; without WebP the picture is JPEG', async () => {
    for (const noWebp of [false, true]) {
      const { page } = await open('/library?shelf=tests&sel=t1', { noWebp });
      await page.getByRole('button', { name: 'Add question' }).click();
      await putPicture(page, '.question-form .picture-field input[type=file]', { width: 600, height: 400 });
      await page.getByRole('dialog', { name: 'Add question' }).getByRole('button', { name: 'Remove question picture' }).waitFor();
      assert.deepEqual(await received(page, 0), { width: 600, height: 400, magic: noWebp ? 'jpeg' : 'webp', kind: 'test', id: 't1' });
    }
  });

  it('a 21 MiB file and a file that is not a picture are refused with no request', async () => {
    const { page } = await open('/library?shelf=decks&sel=d1');
    await page.getByRole('button', { name: 'Add card' }).click();
    await putPicture(page, 'input[aria-label="Front picture file"]', { bytes: 21 * 1024 * 1024, type: 'image/jpeg' });
    await page.locator('.toast.bad').getByText("That's too large to upload.").waitFor();
    await putPicture(page, 'input[aria-label="Back picture file"]', { bytes: 10, type: 'text/plain' });
    await page.locator('.toast.bad').getByText("That picture can't be used. Try a JPEG, PNG or WebP image.").waitFor();
    await putPicture(page, 'input[aria-label="Back picture file"]', { bytes: 100, type: 'image/png' });
    await page.locator('.toast.bad').getByText("That picture can't be used. Try a JPEG, PNG or WebP image.").waitFor();
    assert.equal(await images(page), 0);
    assert.equal(await page.locator('#card-front').inputValue(), '');
  });
});

describe('cards', () => {
  it('"Save & add another" reopens empty; an edit refused as changed keeps the editor and its text', async () => {
    const { page } = await open('/library?shelf=decks&sel=d1', { theme: 'light' });
    await page.getByRole('button', { name: 'Add card' }).click();
    const d = page.getByRole('dialog', { name: 'Add card' });
    assert.ok(await d.getByRole('button', { name: 'Save', exact: true }).isDisabled());
    await d.getByLabel('Front', { exact: true }).fill('Normal sodium');
    await d.getByLabel('Back', { exact: true }).fill('135–145 mEq/L');
    await d.getByRole('button', { name: 'Save & add another' }).click();
    await page.locator('.toast').getByText('Card added.').waitFor();
    await page.waitForFunction(() => document.querySelector('#card-front')?.value === '' && document.querySelector('#card-back')?.value === '');
    await d.getByRole('button', { name: 'Cancel' }).click();

    await page.evaluate(() => (window.__opReply = { status: 409, body: { error: 'changed' } }));
    await page.getByRole('button', { name: 'Edit' }).first().click();
    const e = page.getByRole('dialog', { name: 'Edit card' });
    assert.ok(await e.getByRole('button', { name: 'Save', exact: true }).isDisabled(), 'nothing changed yet');
    await e.getByLabel('Front', { exact: true }).fill('Normal potassium');
    await screenshot(page, 'editor-card-light');
    await e.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.toast.bad').getByText('This changed on another device. Reload to see the latest, then try again.').waitFor();
    assert.equal(await e.getByLabel('Front', { exact: true }).inputValue(), 'Normal potassium');
    assert.deepEqual((await bodiesOf(page, OP)).at(-1), { op: 'card.update', id: 'd1-c1', baseUpdatedAt: NOW - 86_400_000, front: 'Normal potassium', back: 'Back of d1-c1', images: {} });
  });
});

describe('questions', () => {
  it('the whole list is saved with camel-case keys; a select_n of three options takes N 1 or 2 only', async () => {
    const { page } = await open('/library?shelf=tests&sel=t1', { theme: 'light' });
    const detail = page.getByRole('region', { name: 'Test' });
    assert.deepEqual(await detail.locator('.detail-row .kicker').allTextContents(), ['SINGLE ANSWER · KEY A', 'SELECT 2 · KEY A, B']);
    await page.getByRole('button', { name: 'Add question' }).click();
    const d = page.getByRole('dialog', { name: 'Add question' });
    await d.getByLabel('Question', { exact: true }).fill('Which are **electrolytes**?');
    await d.getByLabel('Choice A', { exact: true }).fill('Sodium');
    await d.getByLabel('Choice B', { exact: true }).fill('Potassium');
    await d.getByLabel('Choice C', { exact: true }).fill('Glucose');
    await d.getByRole('button', { name: 'Remove choice D' }).click();
    await d.getByRole('radio', { name: 'Select N' }).click();
    const n = d.getByLabel('N', { exact: true });
    assert.equal(await n.inputValue(), '2');
    assert.equal(await n.getAttribute('max'), '2');
    const save = d.getByRole('button', { name: 'Save', exact: true });
    await d.getByText('Mark exactly 2 correct options.').waitFor();
    await n.fill('3');
    await d.getByText('N must be between 1 and 2.').waitFor();
    assert.ok(await save.isDisabled());
    await n.fill('1');
    await d.getByRole('checkbox', { name: 'Choice A is correct' }).click();
    await d.getByRole('checkbox', { name: 'Choice B is correct' }).click();
    await d.getByText('Mark exactly 1 correct option.').waitFor();
    await n.fill('2');
    assert.ok(await save.isEnabled());
    await screenshot(page, 'editor-question-light');
    await d.getByRole('button', { name: 'Save & add another' }).click();
    await page.locator('.toast').getByText('Saved.').waitFor();
    // The editor empties once the change is saved and the screen read again.
    await page.waitForFunction(() => document.querySelector('.question-form textarea')?.value === '');
    assert.equal(await d.getByLabel(/^Choice [A-D]$/).count(), 4);
    const sent = (await bodiesOf(page, OP)).at(-1);
    assert.equal(sent.op, 'test.questions');
    assert.equal(sent.version, 'v'.repeat(32));
    assert.equal(sent.items.length, 3);
    assert.deepEqual(sent.items[1], {
      stem: 'Question 2: which pulse site is checked first?',
      type: 'select_n',
      selectN: 2,
      stemImage: null,
      explanation: 'The carotid is the most reliable central pulse.',
      explanationImage: null,
      options: [
        { text: 'A', isCorrect: true, image: null },
        { text: 'B', isCorrect: true, image: null },
        { text: 'C', isCorrect: false, image: null },
      ],
    });
    assert.deepEqual(sent.items[2], {
      stem: 'Which are **electrolytes**?',
      type: 'select_n',
      selectN: 2,
      stemImage: null,
      explanation: '',
      explanationImage: null,
      options: [
        { text: 'Sodium', isCorrect: true, image: null },
        { text: 'Potassium', isCorrect: true, image: null },
        { text: 'Glucose', isCorrect: false, image: null },
      ],
    });
  });

  it('an invalid save shows the refusal and keeps the question; deleting sends the list without it', async () => {
    const { page } = await open('/library?shelf=tests&sel=t1');
    await page.evaluate(() => (window.__opReply = { status: 400, body: { error: 'invalid', reason: 'Question 1: Mark exactly one correct option.' } }));
    await page.getByRole('button', { name: 'Edit question 1' }).click();
    const d = page.getByRole('dialog', { name: 'Question 1' });
    await d.getByRole('radio', { name: 'Choice B is correct' }).click();
    await d.getByRole('radio', { name: 'Select all that apply' }).click();
    await d.getByRole('checkbox', { name: 'Choice C is correct' }).click();
    await screenshot(page, 'editor-question-dark');
    await d.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.toast.bad').getByText('Question 1: Mark exactly one correct option.').waitFor();
    assert.ok(await d.getByRole('checkbox', { name: 'Choice C is correct' }).isChecked());
    await page.evaluate(() => (window.__opReply = undefined));
    await d.getByRole('button', { name: 'Delete question' }).click();
    await page.locator('.toast').getByText('Saved.').waitFor();
    const sent = (await bodiesOf(page, OP)).at(-1);
    assert.equal(sent.items.length, 1);
    assert.equal(sent.items[0].type, 'select_n');
  });
});
