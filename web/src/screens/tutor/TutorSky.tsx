// The canvas of the night sky (decoration only). Its time stands still while the window is unfocused or
// the user types; with reduced motion it shows one still frame.
import { useEffect, useRef } from 'react';
import {
  MAX_PIXEL_RATIO,
  STILL_TIME,
  defaultColours,
  drawSky,
  hexColour,
  newSkyClock,
  tickSky,
  type ClickRing,
  type SkyColours,
} from './sky';

function readColours(el: Element): { colours: SkyColours; light: boolean } {
  const css = getComputedStyle(el);
  const pick = (name: string, fallback: string) => hexColour(css.getPropertyValue(name)) ?? fallback;
  return {
    colours: { star: pick('--ink', defaultColours.star), gold: pick('--gold', defaultColours.gold), accent: pick('--accent', defaultColours.accent) },
    light: css.colorScheme === 'light',
  };
}

function reducedMotionQuery(): MediaQueryList | null {
  try {
    return window.matchMedia('(prefers-reduced-motion: reduce)');
  } catch {
    return null;
  }
}

export function TutorSky() {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const el = box.current;
    const cv = canvas.current;
    const ctx = cv?.getContext('2d');
    if (!el || !cv || !ctx) return;
    const clock = newSkyClock();
    const motion = reducedMotionQuery();
    let still = motion?.matches ?? false;
    let size = { w: 0, h: 0 };
    let ring: ClickRing | null = null;
    let frame = 0;

    const draw = () => {
      if (size.w <= 0 || size.h <= 0) return;
      const ratio = Math.min(MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      const { colours, light } = readColours(el);
      drawSky(ctx, { w: size.w, h: size.h, t: still ? STILL_TIME : clock.t, animated: !still, light, colours, ring: still ? null : ring });
    };
    const resize = () => {
      const r = el.getBoundingClientRect();
      const ratio = Math.min(MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
      size = { w: Math.round(r.width), h: Math.round(r.height) };
      cv.width = Math.max(1, Math.round(size.w * ratio));
      cv.height = Math.max(1, Math.round(size.h * ratio));
      draw();
    };
    const loop = (now: number) => {
      frame = requestAnimationFrame(loop);
      if (still) return;
      if (tickSky(clock, now, document.hasFocus())) draw();
    };
    const onInput = () => {
      clock.lastInput = performance.now();
    };
    const onDown = (e: PointerEvent) => {
      const r = el.getBoundingClientRect();
      ring = { x: e.clientX - r.left, y: e.clientY - r.top, at: clock.t };
    };
    const onMotion = () => {
      still = motion?.matches ?? false;
      draw();
    };

    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(resize) : null;
    observer?.observe(el);
    resize();
    frame = requestAnimationFrame(loop);
    document.addEventListener('keydown', onInput, true);
    document.addEventListener('input', onInput, true);
    // The greeting sits over the sky: a press anywhere in the area around it rings the sky.
    const host = el.parentElement ?? el;
    host.addEventListener('pointerdown', onDown);
    motion?.addEventListener?.('change', onMotion);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      document.removeEventListener('keydown', onInput, true);
      document.removeEventListener('input', onInput, true);
      host.removeEventListener('pointerdown', onDown);
      motion?.removeEventListener?.('change', onMotion);
    };
  }, []);

  return (
    <div className="tutor-sky" ref={box} aria-hidden="true">
      <canvas ref={canvas} />
    </div>
  );
}
