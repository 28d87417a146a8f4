import { describe, expect, it } from 'vitest';
import {
  FRAME_MS,
  STILL_TIME,
  backgroundStars,
  constellationOrder,
  defaultColours,
  drawSky,
  figures,
  newSkyClock,
  placeConstellation,
  skyRandom,
  starCount,
  tickSky,
  type SkyContext,
  type SkyScene,
} from '../../src/screens/tutor/sky';

// A 2D context that writes down every drawing call with the state it was made in.
function recordingContext() {
  const ops: string[] = [];
  const state = { fillStyle: '' as unknown, strokeStyle: '' as unknown, lineWidth: 1, lineCap: 'butt', globalAlpha: 1 };
  const r = (n: number) => Math.round(n * 1000) / 1000;
  const ctx = {
    ...state,
    clearRect: (...a: number[]) => ops.push(`clear ${a.map(r)}`),
    beginPath: () => ops.push('begin'),
    arc: (x: number, y: number, rad: number) => ops.push(`arc ${r(x)} ${r(y)} ${r(rad)} a=${r(ctx.globalAlpha)} ${String(ctx.fillStyle)}`),
    fill: () => ops.push('fill'),
    stroke: () => ops.push(`stroke a=${r(ctx.globalAlpha)} w=${ctx.lineWidth} ${typeof ctx.strokeStyle === 'string' ? ctx.strokeStyle : 'gradient'}`),
    moveTo: (x: number, y: number) => ops.push(`move ${r(x)} ${r(y)}`),
    lineTo: (x: number, y: number) => ops.push(`line ${r(x)} ${r(y)}`),
    createLinearGradient: () => ({ addColorStop: () => {} }),
  };
  return { ctx: ctx as unknown as SkyContext, ops };
}

const scene = (over: Partial<SkyScene> = {}): SkyScene => ({ w: 1280, h: 832, t: STILL_TIME, animated: false, light: false, colours: defaultColours, ring: null, ...over });

describe('skyRandom', () => {
  it('is the Park–Miller minimal standard generator', () => {
    const r = skyRandom(1);
    expect([r(), r(), r()]).toEqual([(16807 - 1) / 2147483646, (282475249 - 1) / 2147483646, (1622650073 - 1) / 2147483646]);
  });

  it('folds seeds into its range', () => {
    for (const seed of [0, 2147483647, -5]) {
      const v = skyRandom(seed)();
      expect(v).toBeGreaterThan(0);
      expect(v).toBeLessThan(1);
    }
    expect(skyRandom(2147483648)()).toBe(skyRandom(1)());
  });
});

describe('the sky’s fixed parts', () => {
  it('360 stars in three layers and fifteen constellations in a shuffled order', () => {
    expect(backgroundStars).toHaveLength(360);
    expect(new Set(backgroundStars.map((s) => s.layer))).toEqual(new Set([0, 1, 2]));
    expect(backgroundStars.filter((s) => s.layer === 0).every((s) => s.tint === 'star')).toBe(true);
    expect([...constellationOrder].sort((a, b) => a - b)).toEqual(Array.from({ length: 15 }, (_, i) => i));
    for (const f of figures) {
      const xs = f.points.map((p) => p[0]);
      const ys = f.points.map((p) => p[1]);
      expect(Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys))).toBeCloseTo(1);
    }
  });

  it('the star count follows the area, 80 to 360', () => {
    expect(starCount(100, 100)).toBe(80);
    expect(starCount(1280, 832)).toBe(360);
    expect(starCount(600, 500)).toBe(130);
  });
});

describe('drawSky', () => {
  it('the still frame is the same every time: the third cycle’s constellation, no meteor', () => {
    const a = recordingContext();
    const b = recordingContext();
    const first = drawSky(a.ctx, scene());
    drawSky(b.ctx, scene());
    expect(a.ops).toEqual(b.ops);
    expect(first.meteor).toBe(false);
    expect(first.constellation).not.toBeNull();
    expect(first.stars).toBeGreaterThan(0);
  });

  it('a sky too small for a constellation shows background stars only', () => {
    expect(placeConstellation(2, 180, 150)).toBeNull();
    const { ctx, ops } = recordingContext();
    const frame = drawSky(ctx, scene({ w: 180, h: 150 }));
    expect(frame.constellation).toBeNull();
    expect(frame.stars).toBeGreaterThan(0);
    expect(ops.some((o) => o.startsWith(`stroke a=`) && o.endsWith(defaultColours.accent))).toBe(false);
  });

  it('fades in from nothing and dims in the light scheme', () => {
    const none = recordingContext();
    expect(drawSky(none.ctx, scene({ animated: true, t: 0 }))).toEqual({ stars: 0, constellation: null, meteor: false });
    const dark = recordingContext();
    const light = recordingContext();
    drawSky(dark.ctx, scene({ t: 3 }));
    drawSky(light.ctx, scene({ t: 3, light: true }));
    const alpha = (ops: string[]) => Number(/a=([\d.]+)/.exec(ops.find((o) => o.startsWith('arc'))!)![1]);
    expect(alpha(light.ops) / alpha(dark.ops)).toBeCloseTo(0.7, 2);
  });

  it('meteors follow the generator: none while its first draw of the cycle is below 0.35', () => {
    // Seeds m × 31 + 7 draw below 0.35 first until cycle 1443 (16807 × (31m + 7) < 0.35 × 2^31).
    const { ctx } = recordingContext();
    const meteors = (cycle: number) => {
      let n = 0;
      for (let k = 0; k < 130; k++) if (drawSky(ctx, scene({ w: 200, h: 150, animated: true, t: cycle * 13 + k / 10 })).meteor) n += 1;
      return n;
    };
    expect(meteors(1442)).toBe(0);
    // A meteor lasts 0.9 of a unit: nine or ten frames a tenth apart.
    expect(meteors(1443)).toBeGreaterThanOrEqual(9);
    expect(meteors(1443)).toBeLessThanOrEqual(10);
  });
});

describe('the scene clock', () => {
  it('skips close frames, caps a step at 0.1 and stands still unfocused', () => {
    const c = newSkyClock();
    expect(tickSky(c, 1000, true)).toBe(false);
    expect(tickSky(c, 1000 + FRAME_MS - 1, true)).toBe(false);
    expect(tickSky(c, 1040, true)).toBe(true);
    expect(c.t).toBeCloseTo(0.04);
    expect(tickSky(c, 3040, true)).toBe(true);
    expect(c.t).toBeCloseTo(0.14);
    expect(tickSky(c, 3080, false)).toBe(false);
    expect(c.t).toBeCloseTo(0.14);
  });

  it('a key press pauses scene time for 1.2 s', () => {
    const c = newSkyClock();
    tickSky(c, 0, true);
    tickSky(c, 40, true);
    const before = c.t;
    c.lastInput = 50;
    for (let now = 80; now <= 1240; now += 40) expect(tickSky(c, now, true), `${now} ms`).toBe(false);
    expect(c.t).toBe(before);
    expect(tickSky(c, 1280, true)).toBe(true);
    expect(c.t).toBeGreaterThan(before);
  });
});
