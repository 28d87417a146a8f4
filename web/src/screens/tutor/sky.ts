// The night sky behind a new tutor chat: background stars in three layers, one constellation at a time,
// meteors and a ring where the user clicks. Everything follows from fixed seeds and the scene time, so
// the same moment looks the same for everyone.

// The Park–Miller minimal standard generator.
export function skyRandom(seed: number): () => number {
  let state = seed % 2147483647;
  if (state <= 0) state += 2147483646;
  return () => {
    state = (state * 16807) % 2147483647;
    return (state - 1) / 2147483646;
  };
}

export const CONSTELLATION_CYCLE = 11;
export const CONSTELLATION_VISIBLE = 8;
export const METEOR_CYCLE = 13;
export const MARGIN = 24;
export const TURN = (2 * Math.PI) / 1500;
export const LAYER_TURN = [0.7, 0.85, 1];
export const FRAME_MS = 1000 / 30 - 2;
export const STILL_TIME = 26.5;
export const MAX_STEP = 0.1;
export const INPUT_PAUSE_MS = 1200;
export const MAX_PIXEL_RATIO = 1.5;
export const RING_LIFE = 1.6;

type StarDef = [name: string, raHours: number, decDeg: number, mag: number, warm?: 1];

interface ConstellationDef {
  name: string;
  stars: StarDef[];
  edges: [number, number][];
  extent?: number;
}

export const constellations: ConstellationDef[] = [
  {
    name: 'Orion',
    stars: [
      ['Betelgeuse', 5.9195, 7.4071, 0.5, 1],
      ['Bellatrix', 5.4189, 6.3497, 1.64],
      ['Meissa', 5.5856, 9.9342, 3.39],
      ['Mintaka', 5.5334, -0.2991, 2.23],
      ['Alnilam', 5.6036, -1.2019, 1.69],
      ['Alnitak', 5.6793, -1.9426, 1.77],
      ['Saiph', 5.7959, -9.6696, 2.09],
      ['Rigel', 5.2423, -8.2016, 0.13],
    ],
    edges: [[2, 0], [2, 1], [0, 1], [0, 5], [1, 3], [3, 4], [4, 5], [5, 6], [3, 7]],
  },
  {
    name: 'Big Dipper',
    stars: [
      ['Dubhe', 11.0621, 61.7508, 1.79],
      ['Merak', 11.0307, 56.3824, 2.37],
      ['Phecda', 11.8972, 53.6948, 2.44],
      ['Megrez', 12.2571, 57.0326, 3.31],
      ['Alioth', 12.9005, 55.9598, 1.77],
      ['Mizar', 13.3988, 54.9254, 2.27],
      ['Alkaid', 13.7923, 49.3133, 1.86],
    ],
    edges: [[0, 1], [1, 2], [2, 3], [3, 0], [3, 4], [4, 5], [5, 6]],
  },
  {
    name: 'Southern Cross',
    stars: [
      ['Acrux', 12.4433, -63.0991, 0.77],
      ['Mimosa', 12.7954, -59.6888, 1.25],
      ['Gacrux', 12.5194, -57.1132, 1.59, 1],
      ['Imai', 12.2524, -58.7489, 2.79],
      ['Ginan', 12.3561, -60.4011, 3.59],
    ],
    edges: [[2, 0], [1, 3]],
    extent: 0.75,
  },
  {
    name: 'Cassiopeia',
    stars: [
      ['Caph', 0.153, 59.1498, 2.27],
      ['Schedar', 0.6751, 56.5373, 2.24],
      ['Navi', 0.9451, 60.7167, 2.15],
      ['Ruchbah', 1.4303, 60.2353, 2.68],
      ['Segin', 1.9066, 63.6701, 3.35],
    ],
    edges: [[0, 1], [1, 2], [2, 3], [3, 4]],
  },
  {
    name: 'Pleiades',
    stars: [
      ['Alcyone', 3.7914, 24.1051, 2.87],
      ['Atlas', 3.8193, 24.0534, 3.62],
      ['Electra', 3.7479, 24.1133, 3.7],
      ['Maia', 3.7636, 24.3678, 3.87],
      ['Merope', 3.7721, 23.9483, 4.18],
      ['Taygeta', 3.7535, 24.4672, 4.29],
      ['Pleione', 3.8197, 24.1367, 5.05],
    ],
    edges: [],
    extent: 0.45,
  },
  {
    name: 'Scorpius',
    stars: [
      ['Antares', 16.4901, -26.432, 1.06, 1],
      ['Acrab', 16.0906, -19.8055, 2.62],
      ['Dschubba', 16.0056, -22.6217, 2.29],
      ['Fang', 15.9809, -26.1141, 2.89],
      ['Alniyat', 16.3531, -25.5928, 2.9],
      ['Paikauhale', 16.5981, -28.216, 2.82],
      ['Larawag', 16.8361, -34.2932, 2.29],
      ['Xamidimura', 16.8645, -38.0474, 3.0],
      ['Zeta Scorpii', 16.9097, -42.3614, 3.62],
      ['Eta Scorpii', 17.2025, -43.2392, 3.33],
      ['Sargas', 17.622, -42.9978, 1.86],
      ['Girtab', 17.7081, -39.03, 2.39],
      ['Shaula', 17.5601, -37.1038, 1.62],
      ['Lesath', 17.5127, -37.2958, 2.7],
    ],
    edges: [[1, 2], [2, 3], [2, 4], [4, 0], [0, 5], [5, 6], [6, 7], [7, 8], [8, 9], [9, 10], [10, 11], [11, 12], [12, 13]],
  },
  {
    name: 'Leo',
    stars: [
      ['Regulus', 10.1395, 11.9672, 1.35],
      ['Denebola', 11.8177, 14.5721, 2.13],
      ['Algieba', 10.3329, 19.8415, 2.28],
      ['Zosma', 11.2351, 20.5237, 2.56],
      ['Chertan', 11.2373, 15.4296, 3.33],
      ['Eta Leonis', 10.1222, 16.7627, 3.48],
      ['Adhafera', 10.2782, 23.4173, 3.44],
      ['Rasalas', 9.8794, 26.007, 3.88],
      ['Ras Elased', 9.7642, 23.7743, 2.98],
    ],
    edges: [[0, 5], [5, 2], [2, 6], [6, 7], [7, 8], [2, 3], [3, 1], [1, 4], [4, 0]],
  },
  {
    name: 'Cygnus',
    stars: [
      ['Deneb', 20.6905, 45.2803, 1.25],
      ['Sadr', 20.3705, 40.2567, 2.23],
      ['Aljanah', 20.7702, 33.9703, 2.48],
      ['Fawaris', 19.7496, 45.1308, 2.87],
      ['Albireo', 19.512, 27.9597, 3.05, 1],
    ],
    edges: [[0, 1], [1, 4], [3, 1], [1, 2]],
  },
  {
    name: 'Lyra',
    stars: [
      ['Vega', 18.6156, 38.7837, 0.03],
      ['Sheliak', 18.8347, 33.3627, 3.52],
      ['Sulafat', 18.9824, 32.6896, 3.25],
      ['Delta Lyrae', 18.9084, 36.8986, 4.3],
      ['Zeta Lyrae', 18.7462, 37.6051, 4.36],
      ['Epsilon Lyrae', 18.7392, 39.67, 4.67],
    ],
    edges: [[0, 4], [4, 1], [1, 2], [2, 3], [3, 4], [0, 5]],
    extent: 0.55,
  },
  {
    name: 'Gemini',
    stars: [
      ['Castor', 7.5767, 31.8883, 1.58],
      ['Pollux', 7.7553, 28.0262, 1.14, 1],
      ['Alhena', 6.6285, 16.3993, 1.93],
      ['Mebsuta', 6.7322, 25.1311, 2.98],
      ['Wasat', 7.3354, 21.9823, 3.53],
      ['Tejat', 6.3827, 22.5136, 2.87],
      ['Propus', 6.2479, 22.5068, 3.31],
      ['Alzirr', 6.7548, 12.8956, 3.35],
      ['Mekbuda', 7.0684, 20.5703, 3.79],
      ['Tau Geminorum', 7.1857, 30.2452, 4.41],
    ],
    edges: [[0, 9], [9, 3], [3, 5], [5, 6], [1, 4], [4, 8], [8, 2], [8, 7], [0, 1]],
  },
  {
    name: 'Taurus',
    stars: [
      ['Aldebaran', 4.5987, 16.5093, 0.85, 1],
      ['Elnath', 5.4382, 28.6075, 1.65],
      ['Tianguan', 5.6274, 21.1425, 3.0],
      ['Ain', 4.4769, 19.1804, 3.53],
      ['Prima Hyadum', 4.3298, 15.6276, 3.65],
      ['Secunda Hyadum', 4.3823, 17.5425, 3.76],
      ['Lambda Tauri', 4.011, 12.4903, 3.47],
    ],
    edges: [[2, 0], [0, 4], [4, 5], [5, 3], [3, 1], [4, 6]],
  },
  {
    name: 'Canis Major',
    stars: [
      ['Sirius', 6.7525, -16.7161, -1.46],
      ['Mirzam', 6.3783, -17.9559, 1.98],
      ['Adhara', 6.9771, -28.9721, 1.5],
      ['Wezen', 7.1399, -26.3932, 1.83],
      ['Aludra', 7.4016, -29.3031, 2.45],
      ['Muliphein', 7.0627, -15.6333, 4.12],
      ['Furud', 6.3386, -30.0634, 3.02],
    ],
    edges: [[1, 0], [0, 5], [0, 3], [3, 2], [2, 6], [3, 4]],
  },
  {
    name: 'Aquila',
    stars: [
      ['Altair', 19.8464, 8.8683, 0.77],
      ['Tarazed', 19.771, 10.6133, 2.72, 1],
      ['Alshain', 19.9219, 6.4068, 3.71],
      ['Delta Aquilae', 19.4249, 3.1148, 3.36],
      ['Okab', 19.0902, 13.8635, 2.99],
      ['Lambda Aquilae', 19.1041, -4.8826, 3.43],
      ['Theta Aquilae', 20.1884, -0.8215, 3.24],
    ],
    edges: [[1, 0], [0, 2], [0, 3], [3, 5], [1, 4], [2, 6]],
  },
  {
    name: 'Sagittarius',
    stars: [
      ['Kaus Australis', 18.4029, -34.3846, 1.85],
      ['Nunki', 18.9211, -26.2967, 2.05],
      ['Ascella', 19.0435, -29.8801, 2.6],
      ['Kaus Media', 18.3499, -29.8281, 2.7],
      ['Kaus Borealis', 18.4662, -25.4217, 2.81],
      ['Alnasl', 18.0968, -30.4241, 2.99],
      ['Phi Sagittarii', 18.7609, -26.9908, 3.17],
      ['Tau Sagittarii', 19.1157, -27.6704, 3.32],
      ['Eta Sagittarii', 18.2938, -36.7617, 3.11],
    ],
    edges: [[5, 3], [3, 0], [5, 0], [3, 4], [4, 6], [3, 6], [6, 1], [1, 7], [7, 2], [2, 6], [2, 0], [0, 8]],
  },
  {
    name: 'Corvus',
    stars: [
      ['Gienah', 12.2634, -17.5419, 2.59],
      ['Kraz', 12.5731, -23.3968, 2.65],
      ['Algorab', 12.4977, -16.5154, 2.95],
      ['Minkar', 12.1687, -22.6198, 3.0],
      ['Alchiba', 12.1402, -24.7289, 4.02],
    ],
    edges: [[0, 2], [2, 1], [1, 3], [3, 0], [3, 4]],
    extent: 0.6,
  },
];

export interface Figure {
  points: [number, number][];
  mags: number[];
  warm: boolean[];
  edges: [number, number][];
  extent: number;
}

// A constellation projected gnomonically about its centre, mirrored, centred and scaled to a unit box.
export function projectFigure(c: ConstellationDef): Figure {
  const ra = c.stars.map((s) => (s[1] * 15 * Math.PI) / 180);
  const dec = c.stars.map((s) => (s[2] * Math.PI) / 180);
  const a0 = ra.reduce((a, b) => a + b, 0) / ra.length;
  const d0 = dec.reduce((a, b) => a + b, 0) / dec.length;
  const raw = ra.map((a, i): [number, number] => {
    const d = dec[i];
    const cosc = Math.sin(d0) * Math.sin(d) + Math.cos(d0) * Math.cos(d) * Math.cos(a - a0);
    const x = (Math.cos(d) * Math.sin(a - a0)) / cosc;
    const y = (Math.cos(d0) * Math.sin(d) - Math.sin(d0) * Math.cos(d) * Math.cos(a - a0)) / cosc;
    return [-x, -y];
  });
  const xs = raw.map((p) => p[0]);
  const ys = raw.map((p) => p[1]);
  const minX = Math.min(...xs);
  const maxX = Math.max(...xs);
  const minY = Math.min(...ys);
  const maxY = Math.max(...ys);
  const cx = (minX + maxX) / 2;
  const cy = (minY + maxY) / 2;
  const size = Math.max(maxX - minX, maxY - minY) || 1;
  return {
    points: raw.map(([x, y]) => [(x - cx) / size, (y - cy) / size]),
    mags: c.stars.map((s) => s[3]),
    warm: c.stars.map((s) => s[4] === 1),
    edges: c.edges,
    extent: c.extent ?? 1,
  };
}

export const figures: Figure[] = constellations.map(projectFigure);

// The order the constellations come in: 0..14 shuffled once (Fisher–Yates, from the last index down).
export const constellationOrder: number[] = (() => {
  const order = constellations.map((_, i) => i);
  const r = skyRandom(15);
  for (let i = order.length - 1; i > 0; i--) {
    const j = Math.floor(r() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  return order;
})();

export interface BackgroundStar {
  layer: 0 | 1 | 2;
  tint: 'star' | 'gold' | 'accent';
  x: number;
  y: number;
  radius: number;
  alpha: number;
  phase: number;
  speed: number;
}

export const backgroundStars: BackgroundStar[] = (() => {
  const r = skyRandom(20261024);
  const out: BackgroundStar[] = [];
  for (let i = 0; i < 360; i++) {
    const t = r();
    const tint = r();
    const x = r();
    const y = r();
    const layer: 0 | 1 | 2 = t < 0.6 ? 0 : t < 0.88 ? 1 : 2;
    const rd = r();
    const radius = layer === 0 ? 0.45 + rd * 0.35 : layer === 1 ? 0.8 + rd * 0.4 : 1.15 + rd * 0.6;
    const ad = r();
    const alpha = layer === 0 ? 0.22 + ad * 0.16 : layer === 1 ? 0.4 + ad * 0.2 : 0.62 + ad * 0.25;
    const phase = r() * 2 * Math.PI;
    const speed = 0.5 + r() * 1.4;
    out.push({ layer, tint: layer === 0 || tint >= 0.2 ? 'star' : tint < 0.12 ? 'gold' : 'accent', x, y, radius, alpha, phase, speed });
  }
  return out;
})();

export function smoothstep(a: number, b: number, x: number): number {
  const u = Math.min(1, Math.max(0, (x - a) / (b - a)));
  return u * u * (3 - 2 * u);
}

export function starCount(w: number, h: number): number {
  return Math.max(80, Math.min(360, Math.round((w * h) / 2300)));
}

function rotate(x: number, y: number, cx: number, cy: number, angle: number): [number, number] {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  const dx = x - cx;
  const dy = y - cy;
  return [cx + dx * c - dy * s, cy + dx * s + dy * c];
}

export interface Placement {
  figure: Figure;
  points: [number, number][];
}

// Where the constellation of cycle `n` sits in a W × H sky, or null when it would be too small to show.
export function placeConstellation(n: number, w: number, h: number): Placement | null {
  const figure = figures[constellationOrder[((n % 15) + 15) % 15]];
  const r = skyRandom(n * 7919 + 13);
  const top = 0.15 * h;
  const band = 0.37 * h - top;
  const scale = Math.min(0.44 * w, band * 0.95) * figure.extent;
  if (scale < 40) return null;
  const angle = (r() - 0.5) * 0.5;
  const turned = figure.points.map(([x, y]) => rotate(x * scale, y * scale, 0, 0, angle));
  const minX = Math.min(...turned.map((p) => p[0]));
  const maxX = Math.max(...turned.map((p) => p[0]));
  const minY = Math.min(...turned.map((p) => p[1]));
  const maxY = Math.max(...turned.map((p) => p[1]));
  const px = MARGIN + r() * Math.max(0, w - 2 * MARGIN - (maxX - minX));
  const py = top + r() * Math.max(0, band - (maxY - minY));
  return { figure, points: turned.map(([x, y]) => [px + x - minX, py + y - minY]) };
}

export interface SkyColours {
  star: string;
  gold: string;
  accent: string;
}

export const defaultColours: SkyColours = { star: 'rgb(236, 238, 241)', gold: 'rgb(217, 168, 78)', accent: 'rgb(215, 122, 114)' };

// "#rrggbb" as an rgb() colour, or null.
export function hexColour(v: string): string | null {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(v.trim());
  return m ? `rgb(${parseInt(m[1], 16)}, ${parseInt(m[2], 16)}, ${parseInt(m[3], 16)})` : null;
}

function withAlpha(rgb: string, a: number): string {
  return rgb.replace(/^rgb\((.*)\)$/, `rgba($1, ${Math.max(0, Math.min(1, a))})`);
}

export interface ClickRing {
  x: number;
  y: number;
  at: number;
}

export interface SkyScene {
  w: number;
  h: number;
  t: number;
  animated: boolean;
  light: boolean;
  colours: SkyColours;
  ring: ClickRing | null;
}

export interface FrameSummary {
  stars: number;
  constellation: string | null;
  meteor: boolean;
}

// The subset of the 2D context the sky draws with.
export type SkyContext = Pick<
  CanvasRenderingContext2D,
  | 'clearRect'
  | 'beginPath'
  | 'arc'
  | 'fill'
  | 'stroke'
  | 'moveTo'
  | 'lineTo'
  | 'createLinearGradient'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'lineCap'
  | 'globalAlpha'
>;

// Placements of the current cycle, kept while the size stays.
const placements = new Map<string, Placement | null>();

function placementFor(n: number, w: number, h: number): Placement | null {
  const key = `${n}:${w}:${h}`;
  if (!placements.has(key)) {
    if (placements.size > 8) placements.clear();
    placements.set(key, placeConstellation(n, w, h));
  }
  return placements.get(key) ?? null;
}

function dot(ctx: SkyContext, x: number, y: number, r: number, colour: string, alpha: number) {
  ctx.globalAlpha = Math.max(0, Math.min(1, alpha));
  ctx.fillStyle = colour;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, 2 * Math.PI);
  ctx.fill();
}

// Draws one frame of the sky into `ctx` (in CSS pixels) and says what it drew.
export function drawSky(ctx: SkyContext, scene: SkyScene): FrameSummary {
  const { w: W, h: H, t, animated, colours } = scene;
  ctx.clearRect(0, 0, W, H);
  const summary: FrameSummary = { stars: 0, constellation: null, meteor: false };
  const f = (animated ? smoothstep(0, 1.4, t) : 1) * (scene.light ? 0.7 : 1);
  if (f <= 0 || W <= 0 || H <= 0) return summary;
  const band = (y: number) => {
    const q = (y - 0.45 * H) / (0.09 * H);
    return smoothstep(0.03 * H, 0.13 * H, y) * (1 - smoothstep(0.66 * H, 0.84 * H, y)) * (1 - 0.55 * Math.exp(-q * q));
  };
  const pivotX = 1.15 * W;
  const pivotY = -0.3 * H;

  // The constellation of this cycle, turned with the sky.
  const n = Math.floor(t / CONSTELLATION_CYCLE);
  const phi = t - CONSTELLATION_CYCLE * n;
  let figure: { placed: Placement; points: [number, number][]; presence: number; box: [number, number, number, number] } | null = null;
  if (phi <= CONSTELLATION_VISIBLE) {
    const placed = placementFor(n, W, H);
    if (placed) {
      const points = placed.points.map(([x, y]) => rotate(x, y, pivotX, pivotY, phi * TURN));
      const presence = (phi < 6.5 ? 1 : 1 - (phi - 6.5) / 1.5) * smoothstep(0, 0.9, phi);
      const xs = points.map((p) => p[0]);
      const ys = points.map((p) => p[1]);
      const box: [number, number, number, number] = [Math.min(...xs) - 14, Math.min(...ys) - 14, Math.max(...xs) + 14, Math.max(...ys) + 14];
      figure = { placed, points, presence, box };
    }
  }

  const ring = scene.ring && t - scene.ring.at >= 0 && t - scene.ring.at < RING_LIFE ? scene.ring : null;
  const ringAge = ring ? t - ring.at : 0;
  const ringStrength = ring ? 1 - ringAge / RING_LIFE : 0;
  const ringRadius = 8 + 52 * ringAge;

  // Background stars.
  const fieldW = W + 2 * MARGIN;
  const fieldH = H + 2 * MARGIN;
  const count = starCount(W, H);
  for (let i = 0; i < count; i++) {
    const s = backgroundStars[i];
    const [rx, ry] = rotate(s.x * fieldW - MARGIN, s.y * fieldH - MARGIN, pivotX, pivotY, t * TURN * LAYER_TURN[s.layer]);
    const x = ((((rx + MARGIN) % fieldW) + fieldW) % fieldW) - MARGIN;
    const y = ((((ry + MARGIN) % fieldH) + fieldH) % fieldH) - MARGIN;
    let b = band(y) * s.alpha * (0.55 + 0.45 * Math.sin(t * s.speed + s.phase)) * f;
    if (figure && x >= figure.box[0] && x <= figure.box[2] && y >= figure.box[1] && y <= figure.box[3]) b *= 1 - 0.85 * figure.presence;
    let radius = s.radius;
    if (ring) {
      const d = Math.abs(Math.hypot(x - ring.x, y - ring.y) - ringRadius);
      if (d < 80) {
        b = Math.min(1, b + (1 - d / 80) * ringStrength * 0.5 * f);
        radius += (1 - d / 80) * ringStrength * 0.7;
      }
    }
    if (b < 0.01) continue;
    const colour = s.tint === 'gold' ? colours.gold : s.tint === 'accent' ? colours.accent : colours.star;
    if (s.layer === 2) dot(ctx, x, y, radius * 3.6, colour, b * 0.08);
    dot(ctx, x, y, radius, colour, b);
    summary.stars += 1;
    if (s.layer === 2) {
      const tw = Math.sin(t * s.speed * 0.37 + s.phase * 3);
      if (tw > 0.96) {
        const k = (tw - 0.96) / 0.04;
        const arm = 5 * radius * k;
        ctx.globalAlpha = Math.min(1, 0.7 * k * b);
        ctx.strokeStyle = colour;
        ctx.lineWidth = 0.6;
        ctx.beginPath();
        ctx.moveTo(x - arm, y);
        ctx.lineTo(x + arm, y);
        ctx.moveTo(x, y - arm);
        ctx.lineTo(x, y + arm);
        ctx.stroke();
      }
    }
  }

  // The constellation: its lines drawn one after another, then its stars.
  if (figure && figure.presence > 0) {
    const op = figure.presence * f;
    const fig = figure.placed.figure;
    const pts = figure.points;
    const d = fig.edges.length > 0 ? Math.min(0.35, 2.6 / fig.edges.length) : 0;
    ctx.strokeStyle = colours.accent;
    ctx.lineWidth = 0.8;
    ctx.lineCap = 'round';
    ctx.globalAlpha = 0.36 * op;
    fig.edges.forEach(([a, b], i) => {
      const frac = Math.min(1, Math.max(0, (phi - 0.9) / d - i));
      if (frac <= 0) return;
      const [x0, y0] = pts[a];
      const [x1, y1] = pts[b];
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      ctx.lineTo(x0 + (x1 - x0) * frac, y0 + (y1 - y0) * frac);
      ctx.stroke();
    });
    pts.forEach(([x, y], i) => {
      const mag = fig.mags[i];
      const r = Math.min(2.7, Math.max(0.9, 2.3 - 0.33 * mag));
      const b = Math.min(1, Math.max(0.35, 1.15 - mag / 5)) * (0.88 + 0.12 * Math.sin(t * 1.3 + i * 1.7));
      const colour = fig.warm[i] ? colours.gold : colours.star;
      if (mag < 1.6) dot(ctx, x, y, r * 4, colour, b * 0.12 * op);
      dot(ctx, x, y, r, colour, b * op);
    });
    summary.constellation = constellations[constellationOrder[((n % 15) + 15) % 15]].name;
  }

  // A meteor in some cycles.
  if (animated) {
    const m = Math.floor(t / METEOR_CYCLE);
    const r = skyRandom(m * 31 + 7);
    if (r() >= 0.35) {
      const start = 2 + r() * 8;
      const q = (t - m * METEOR_CYCLE - start) / 0.9;
      const hx0 = W * (0.35 + r() * 0.6);
      const hy0 = H * (0.06 + r() * 0.22);
      const dir = Math.PI * (0.76 + r() * 0.1);
      if (q >= 0 && q <= 1) {
        const hx = hx0 + 170 * q * Math.cos(dir);
        const hy = hy0 + 170 * q * Math.sin(dir);
        const len = 80 * Math.sin(q * Math.PI) + 4;
        const tx = hx - len * Math.cos(dir);
        const ty = hy - len * Math.sin(dir);
        const a = 0.85 * Math.sin(q * Math.PI) * f;
        const g = ctx.createLinearGradient(tx, ty, hx, hy);
        g.addColorStop(0, withAlpha(colours.star, 0));
        g.addColorStop(1, withAlpha(colours.star, a));
        ctx.globalAlpha = 1;
        ctx.strokeStyle = g;
        ctx.lineWidth = 1.2;
        ctx.beginPath();
        ctx.moveTo(tx, ty);
        ctx.lineTo(hx, hy);
        ctx.stroke();
        dot(ctx, hx, hy, 1.4, colours.star, a);
        summary.meteor = true;
      }
    }
  }

  if (ring) {
    ctx.globalAlpha = Math.max(0, 0.32 * (1 - ringAge / RING_LIFE) * f);
    ctx.strokeStyle = colours.accent;
    ctx.lineWidth = 0.8;
    ctx.beginPath();
    ctx.arc(ring.x, ring.y, ringRadius, 0, 2 * Math.PI);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
  return summary;
}

// The scene clock: frames closer than the frame interval are skipped; time moves (by at most 0.1 per
// frame) only while the window has the focus and no input came in the last 1.2 s.
export interface SkyClock {
  t: number;
  lastFrame: number | null;
  lastInput: number;
}

export function newSkyClock(): SkyClock {
  return { t: 0, lastFrame: null, lastInput: -Infinity };
}

// Advances `clock` to the frame at `nowMs`; true when a frame is due and the scene time moved.
export function tickSky(clock: SkyClock, nowMs: number, focused: boolean): boolean {
  if (clock.lastFrame === null) {
    clock.lastFrame = nowMs;
    return false;
  }
  const elapsed = nowMs - clock.lastFrame;
  if (elapsed < FRAME_MS) return false;
  clock.lastFrame = nowMs;
  if (!focused || nowMs - clock.lastInput < INPUT_PAUSE_MS) return false;
  clock.t += Math.min(MAX_STEP, elapsed / 1000);
  return true;
}
