import { describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ConfirmDialog } from '../../src/components/ConfirmDialog';
import { ProgressMeter } from '../../src/components/ProgressMeter';
import { DialogPortal } from '../../src/components/DialogPortal';
import { LoadFailure } from '../../src/components/LoadFailure';
import { Icon, iconNames } from '../../src/components/Icon';
import { ListSkeleton, PageSkeleton } from '../../src/components/Skeleton';
import { NoticeSlip } from '../../src/app/NoticeSlip';
import { ToastHost, useToast } from '../../src/app/Toast';

function DialogHarness(props: { typedWord?: string; busy?: boolean; onConfirm?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="app">
      <button type="button" onClick={() => setOpen(true)}>
        Delete account
      </button>
      {open ? (
        <ConfirmDialog
          title="Delete your account?"
          message="This removes everything."
          confirmLabel="Delete"
          danger
          typedWord={props.typedWord}
          busy={props.busy}
          onConfirm={props.onConfirm ?? (() => {})}
          onClose={() => setOpen(false)}
        />
      ) : null}
    </div>
  );
}

function openDialog(props: Parameters<typeof DialogHarness>[0] = {}) {
  render(<DialogHarness {...props} />);
  const opener = screen.getByRole('button', { name: 'Delete account' });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

describe('ConfirmDialog', () => {
  const words: [string, boolean][] = [
    ['', false],
    ['confir', false],
    ['confirm', true],
    [' confirm ', true],
    ['Confirm', false],
    ['confirm x', false],
  ];
  it.each(words)('typed %j enables confirm: %s', (typed, enabled) => {
    openDialog({ typedWord: 'confirm' });
    fireEvent.change(screen.getByPlaceholderText('confirm'), { target: { value: typed } });
    expect((screen.getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it('is an alert dialog labelled by its title, inside the themed block', () => {
    openDialog();
    const dialog = screen.getByRole('alertdialog', { name: 'Delete your account?' });
    expect(dialog.closest('.dialog-wrap')?.parentElement?.classList.contains('app')).toBe(true);
    expect(screen.getByRole('button', { name: 'Delete' }).className).toBe('btn danger');
  });

  it('focus goes to the field when a word is asked, else to Cancel, and back on close', () => {
    const opener = openDialog({ typedWord: 'confirm' });
    expect(document.activeElement).toBe(screen.getByPlaceholderText('confirm'));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    cleanup();
    openDialog();
    expect(document.activeElement).toBe(screen.getAllByRole('button', { name: 'Cancel' })[0]);
  });

  const closers: { name: string; close: () => void }[] = [
    { name: 'Escape', close: () => fireEvent.keyDown(document, { key: 'Escape' }) },
    { name: 'the scrim', close: () => fireEvent.click(screen.getByRole('button', { name: 'Close' })) },
    { name: 'Cancel', close: () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })) },
  ];
  for (const c of closers) {
    it(`${c.name} closes it, but not while busy`, () => {
      openDialog({ busy: true });
      c.close();
      expect(screen.getByRole('alertdialog')).toBeTruthy();
      expect((screen.getByRole('button', { name: 'Delete' }) as HTMLButtonElement).disabled).toBe(true);
      expect(screen.getByRole('button', { name: 'Delete' }).querySelector('.spinner')).not.toBeNull();
      cleanupAll();
      const opener = openDialog();
      c.close();
      expect(screen.queryByRole('alertdialog')).toBeNull();
      expect(document.activeElement).toBe(opener);
    });
  }

  it('Tab stays inside the dialog', () => {
    openDialog();
    const del = screen.getByRole('button', { name: 'Delete' });
    del.focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
  });

  it('confirm calls the action', () => {
    const onConfirm = vi.fn();
    openDialog({ onConfirm });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });
});

function cleanupAll() {
  cleanup();
}

function LateDialog() {
  const [open, setOpen] = useState(false);
  return (
    <div className="app theme-light">
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      {open ? (
        <DialogPortal>
          <p>themed</p>
        </DialogPortal>
      ) : null}
    </div>
  );
}

describe('DialogPortal', () => {
  it('renders into the themed block, or the body without one', () => {
    render(
      <DialogPortal>
        <p>inside</p>
      </DialogPortal>,
    );
    expect(screen.getByText('inside').parentElement?.parentElement).toBe(document.body);
    cleanupAll();
    render(<LateDialog />);
    fireEvent.click(screen.getByText('open'));
    const wrap = screen.getByText('themed').parentElement!;
    expect(wrap.className).toBe('dialog-wrap');
    expect(wrap.parentElement?.className).toBe('app theme-light');
  });
});

describe('ProgressMeter', () => {
  const cases: [number, number][] = [
    [1.7, 100],
    [-0.2, 0],
    [0.456, 46],
    [Number.NaN, 0],
  ];
  it.each(cases)('fraction %f shows %i', (fraction, value) => {
    render(<ProgressMeter fraction={fraction} label="Bringing over your pictures · 3 of 9" />);
    const bar = screen.getByRole('progressbar', { name: 'Bringing over your pictures · 3 of 9' });
    expect(bar.getAttribute('aria-valuenow')).toBe(String(value));
    expect(bar.getAttribute('aria-valuemin')).toBe('0');
    expect(bar.getAttribute('aria-valuemax')).toBe('100');
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(`${value}%`);
  });
});

describe('small components', () => {
  it('LoadFailure retries', () => {
    const retry = vi.fn();
    render(<LoadFailure retry={retry} />);
    expect(screen.getByText('We couldn’t open this on your computer just now.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(retry).toHaveBeenCalledTimes(1);
  });

  it('every icon is a hidden 24 × 24 drawing', () => {
    expect(iconNames).toHaveLength(55);
    for (const name of iconNames) {
      const { container, unmount } = render(<Icon name={name} />);
      const svg = container.querySelector('svg')!;
      expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
      expect(svg.getAttribute('aria-hidden')).toBe('true');
      expect(svg.getAttribute('stroke-width')).toBe('1.7');
      expect(svg.querySelectorAll('path').length).toBeGreaterThan(0);
      unmount();
    }
    const { container } = render(<Icon name="star" fill size={16} />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('fill')).toBe('currentColor');
    expect(svg.getAttribute('stroke')).toBe('none');
    expect(svg.getAttribute('width')).toBe('16');
  });

  it('ListSkeleton announces its label', () => {
    render(<ListSkeleton label="Loading the catalog" rows={4} />);
    expect(screen.getByRole('status').textContent).toBe('Loading the catalog…');
  });
});

describe('PageSkeleton', () => {
  it('replays a stored layout, else shows the fixed skeleton', () => {
    const { container, unmount } = render(<PageSkeleton page="home" />);
    expect(container.querySelector('.skel-measured')).toBeNull();
    expect(container.querySelector('.skel-page')).not.toBeNull();
    unmount();
    // jsdom lays nothing out: a stored width of 0 matches the rendered 0.
    localStorage.setItem(
      'telv.skel.v2',
      JSON.stringify({ home: { w: 0, h: 300, cls: 'page home', boxes: [[0, 0, 0, 400, 120, 18], [3, 20, 20, 200, 20, 0], [2, 20, 60, 120, 44, 22], [1, 0, 140, 400, 40, 10]] } }),
    );
    const replay = render(<PageSkeleton page="home" />).container;
    const block = replay.querySelector('.skel-measured') as HTMLElement;
    expect(block.className).toBe('page home skel-page skel-measured');
    expect(block.getAttribute('aria-busy')).toBe('true');
    expect(block.style.height).toBe('300px');
    const text = block.querySelector('.skel[style*="border-radius: 4px"]') as HTMLElement;
    expect(text.style.height).toBe('12px');
    expect(text.style.top).toBe('24px');
    expect(block.querySelectorAll('.skel-box-card')).toHaveLength(1);
    expect(block.querySelectorAll('.skel-box-tint')).toHaveLength(1);
  });

  it('falls back when the stored width no longer fits', () => {
    localStorage.setItem('telv.skel.v2', JSON.stringify({ home: { w: 900, h: 300, cls: 'page', boxes: [[3, 0, 0, 100, 20, 0]] } }));
    const { container } = render(<PageSkeleton page="home" />);
    expect(container.querySelector('.skel-measured')).toBeNull();
  });

  it('storage that is not an object reads as no layouts', () => {
    localStorage.setItem('telv.skel.v2', '[]');
    const { container } = render(<PageSkeleton page="nope" />);
    expect(container.querySelector('.skel-card')).not.toBeNull();
  });
});

describe('NoticeSlip', () => {
  it('a status note leaves after 7 s, the hovered time added', () => {
    vi.useFakeTimers();
    const onDismiss = vi.fn();
    render(<NoticeSlip tone="info" title="Your session ended" body="Sign in again." onDismiss={onDismiss} />);
    const slip = screen.getByRole('status');
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.mouseEnter(slip);
    act(() => vi.advanceTimersByTime(10_000));
    fireEvent.mouseLeave(slip);
    act(() => vi.advanceTimersByTime(3900));
    expect(onDismiss).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(100 + 220));
    expect(onDismiss).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });

  it('a bad slip is an alert that stays until dismissed, and drops the result parameters', () => {
    vi.useFakeTimers();
    window.history.replaceState(null, '', '/?error=oauth&ended=1&signed_out=1&next=%2Fx');
    const onDismiss = vi.fn();
    render(<NoticeSlip tone="bad" title="Sign-in didn't finish" body="Try again." onDismiss={onDismiss} />);
    expect(window.location.search).toBe('?next=%2Fx');
    expect(screen.getByRole('alert').querySelector('.notice-slip-mark')?.textContent).toBe('!');
    act(() => vi.advanceTimersByTime(60_000));
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole('alert'), { key: 'Escape' });
    act(() => vi.advanceTimersByTime(220));
    expect(onDismiss).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
    window.history.replaceState(null, '', '/');
  });
});

describe('toasts', () => {
  function Shower() {
    const t = useToast();
    return (
      <>
        <button type="button" onClick={() => t.show('Saved')}>
          one
        </button>
        <button type="button" onClick={() => t.show("Couldn't save that. Please try again.", 'bad')}>
          two
        </button>
      </>
    );
  }
  it('one at a time, replaced by the next, gone after 3.2 s', () => {
    vi.useFakeTimers();
    const { container } = render(
      <ToastHost>
        <Shower />
      </ToastHost>,
    );
    const area = container.querySelector('.toast-area')!;
    expect(area.getAttribute('aria-live')).toBe('polite');
    fireEvent.click(screen.getByText('one'));
    act(() => vi.advanceTimersByTime(2000));
    fireEvent.click(screen.getByText('two'));
    expect(area.querySelectorAll('.toast')).toHaveLength(1);
    expect(area.querySelector('.toast')!.className).toBe('toast bad');
    act(() => vi.advanceTimersByTime(3100));
    expect(area.querySelector('.toast')).not.toBeNull();
    act(() => vi.advanceTimersByTime(100));
    expect(area.querySelector('.toast')).toBeNull();
    vi.useRealTimers();
  });
});
