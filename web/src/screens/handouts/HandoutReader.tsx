// "/handouts/:handoutId": one handout read as a page of its book, with the reading position saved as
// the user reads, the read mark, highlights, bookmarks, problem reports and the narration controls.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { useLocation, useNavigate, useParams, useSearchParams } from 'react-router';
import { AppLink } from '../../app/AppLink';
import { NotFoundPage } from '../../app/NotFoundPage';
import { useToast } from '../../app/Toast';
import { Icon } from '../../components/Icon';
import { LoadFailure } from '../../components/LoadFailure';
import { PageSkeleton } from '../../components/Skeleton';
import { LocalError, saveErrorMessage, useLocalQuery, writeLocal } from '../../client/local';
import { DocIndex, buildAnchor, widenToWords, type Anchor } from './handoutDoc';
import { HandoutDocument } from './HandoutDocument';
import { pointToPosition, useHighlightPainting, type PaintItem } from './handoutDom';
import { BookmarkList, HandoutReportDialog, HighlightList, LabelDialog, NoteDialog, SelectionPopover, type PopoverState } from './ReaderMarks';
import { bookmarkPages, handoutHref, readHandout, resolveMarks, validBlockParam, type Bookmark, type BookmarkPage, type Handout, type Mark, type ResolvedMark } from './readerModel';
import { NarrationBar, NarrationPanel, useNarration, useNarrow, type Narration } from './Narration';

const SAVE_EVERY_MS = 10_000;
const ACTIVE_EVERY_MS = 15_000;
const THRESHOLDS = [0, 0.1, 0.25, 0.5, 0.6, 0.75, 1];

export function HandoutReaderRoute() {
  const { handoutId = '' } = useParams();
  const [params] = useSearchParams();
  const location = useLocation();
  const navigate = useNavigate();
  const block = validBlockParam(params.get('block'));
  const q = useLocalQuery('local/handout', { id: handoutId });
  const fresh = useMemo(() => (q.data === undefined ? null : readHandout(q.data)), [q.data]);
  // The first handout received for an id stays while the same handout is fetched again.
  const held = useRef<Handout | null>(null);
  if (fresh && (!held.current || held.current.id !== fresh.id)) held.current = fresh;
  const replyId = fresh?.id ?? null;
  useEffect(() => {
    if (replyId && replyId !== handoutId) navigate(handoutHref(replyId, block), { replace: true, state: location.state });
  }, [replyId, handoutId, block, navigate, location.state]);

  const listen = (location.state as { listen?: unknown } | null)?.listen === true;
  const h = held.current && held.current.id === handoutId ? held.current : null;
  if (h) return <HandoutReader key={h.id} h={h} blockParam={block} listen={listen} />;
  if (q.error) {
    const e = q.error;
    if (e instanceof LocalError && e.status === 404) return <NotFoundPage notFound />;
    const offline = e instanceof LocalError && e.code === 'offline';
    return <LoadFailure retry={() => void q.refetch()} message={offline ? 'Connect to the internet to open this handout the first time. After that it opens offline.' : undefined} />;
  }
  if (q.data !== undefined && !fresh) return <LoadFailure retry={() => void q.refetch()} />;
  return <PageSkeleton page="handout" />;
}

type Dialog =
  | { kind: 'note'; markId: string | null; selection: PopoverState['selection']; initial: string }
  | { kind: 'label'; bookmarkId: string; initial: string }
  | { kind: 'report'; target: 'page' | 'text'; blockId: string; pageLabel: string | null; anchor: Anchor | null; quote: string | null };

function failText(code: string, tooMany: string): string {
  return code === 'too_many' ? tooMany : saveErrorMessage(code);
}

function HandoutReader({ h, blockParam, listen }: { h: Handout; blockParam: string | null; listen: boolean }) {
  const toast = useToast();
  const navigate = useNavigate();
  const index = useMemo(() => new DocIndex(h.doc), [h.doc]);
  const docRef = useRef<HTMLDivElement>(null);
  const [read, setRead] = useState(h.reading?.completed === true);
  const readBusy = useRef(false);
  const [readPending, setReadPending] = useState(false);
  const [top, setTop] = useState<string | null>(null);
  const topRef = useRef<string | null>(null);
  const [marks, setMarks] = useState<Mark[]>(h.marks);
  const [bookmarks, setBookmarks] = useState<Bookmark[]>(h.bookmarks);
  const [busy, setBusy] = useState(false);
  const [popover, setPopover] = useState<PopoverState | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [tab, setTab] = useState<'bookmarks' | 'highlights'>('highlights');
  const narrow = useNarrow();

  // Reading position: saved by interval, on hiding, on leaving and on link clicks.
  const lastSaved = useRef<string | null>(null);
  const narrationPos = useRef<(() => string | null) | null>(null);
  const savePosition = useCallback(
    (given?: string | null) => {
      const pos = given ?? narrationPos.current?.() ?? topRef.current;
      if (!pos || pos === lastSaved.current) return;
      lastSaved.current = pos;
      void writeLocal('/api/telv/handout-reading', { handoutId: h.id, lastBlockId: pos });
    },
    [h.id],
  );

  const narration: Narration = useNarration({ handoutId: h.id, title: h.title, autoplay: listen, index, docRef, savePosition, dialogOpen: dialog !== null || popover !== null });
  narrationPos.current = narration.positionToSave;

  // The top visible block, from the blocks seen at 60 % or at half the viewport's height.
  useEffect(() => {
    const root = docRef.current;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    const seen = new Set<number>();
    const els = Array.from(root.querySelectorAll<HTMLElement>('.ho-block[data-block]')).filter((el) => !el.classList.contains('ho-b-page'));
    const order = new Map(els.map((el, i) => [el, i]));
    const obs = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const i = order.get(e.target as HTMLElement);
          if (i === undefined) continue;
          const vh = e.rootBounds?.height ?? window.innerHeight;
          const on = e.isIntersecting && (e.intersectionRatio >= 0.6 || e.intersectionRect.height >= vh / 2);
          if (on) seen.add(i);
          else seen.delete(i);
        }
        let first = -1;
        for (const i of seen) if (first < 0 || i < first) first = i;
        const id = first < 0 ? null : (els[first].dataset.block ?? null);
        if (id !== null && id !== topRef.current) {
          topRef.current = id;
          setTop(id);
        }
      },
      { threshold: THRESHOLDS },
    );
    els.forEach((el) => obs.observe(el));
    return () => obs.disconnect();
  }, [h.doc]);

  useEffect(() => {
    const timer = setInterval(() => savePosition(), SAVE_EVERY_MS);
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') savePosition();
    };
    const onHide = () => savePosition();
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', onHide);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', onHide);
      savePosition();
    };
  }, [savePosition]);

  // Activity pings: at once, then at most one per 15 s while the user does something.
  useEffect(() => {
    let last = -Infinity;
    const ping = () => {
      if (document.visibilityState !== 'visible') return;
      const now = Date.now();
      if (now - last < ACTIVE_EVERY_MS) return;
      last = now;
      void writeLocal('local/handout-active', {});
    };
    const kinds = ['pointerdown', 'keydown', 'wheel', 'scroll'] as const;
    kinds.forEach((k) => window.addEventListener(k, ping, { capture: true, passive: true }));
    document.addEventListener('visibilitychange', ping);
    ping();
    return () => {
      kinds.forEach((k) => window.removeEventListener(k, ping, { capture: true }));
      document.removeEventListener('visibilitychange', ping);
    };
  }, []);

  // Opening place: the block asked for, else the saved block of an unfinished handout.
  useLayoutEffect(() => {
    const target = (blockParam && index.indexOf(blockParam) >= 0 ? blockParam : null) ?? (!h.reading?.completed ? h.reading?.lastBlockId ?? null : null);
    if (!target || index.indexOf(target) <= 0) return;
    blockEl(docRef.current, target)?.scrollIntoView({ block: 'start', behavior: 'instant' as ScrollBehavior });
    // Only when the reader opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const live = narration.liveBlock;
  useEffect(() => {
    const el = live ? blockEl(docRef.current, live) : null;
    el?.classList.add('ho-live');
    return () => el?.classList.remove('ho-live');
  }, [live]);

  const pages = index.pageStarts();
  const currentPage = (top ? index.pageOf(top) : null) ?? pages[0] ?? null;
  const resolved = useMemo(() => resolveMarks(index, marks), [index, marks]);
  const paint = useMemo<PaintItem[]>(
    () => resolved.filter((m) => m.attached).map((m) => ({ ...m.attached!, color: m.mark.color, hasNote: !!m.mark.note })),
    [resolved],
  );
  useHighlightPainting(docRef, paint);
  const bmPages = useMemo(() => bookmarkPages(index, bookmarks, h.contentVersion), [index, bookmarks, h.contentVersion]);
  const pageMarks = bmPages.find((p) => p.pageId === currentPage) ?? null;

  const bad = (code: string, tooMany: string) => {
    if (code !== 'signed_out') toast.show(failText(code, tooMany), 'bad');
  };
  const marksTooMany = 'This handout already has a lot of highlights.';
  const bookmarksTooMany = 'This handout already has a lot of bookmarks.';

  // ---- read mark
  const setReadFlag = async (withToast: boolean) => {
    if (readBusy.current) return;
    readBusy.current = true;
    setReadPending(true);
    const next = !read;
    setRead(next);
    const body: Record<string, unknown> = { handoutId: h.id, read: next };
    if (next && topRef.current) body.lastBlockId = topRef.current;
    const r = await writeLocal('/api/telv/handout-mark', body);
    readBusy.current = false;
    setReadPending(false);
    if (!r.ok) {
      setRead(!next);
      if (r.error !== 'signed_out') toast.show(saveErrorMessage(r.error), 'bad');
      return;
    }
    if (withToast) toast.show(next ? 'Marked as read' : 'Marked as unread');
  };
  narration.onNaturalEnd.current = () => {
    if (!read) {
      setRead(true);
      toast.show('Finished listening. Marked as read');
    }
  };

  // ---- selection
  const closePopover = useCallback(() => setPopover(null), []);
  useEffect(() => {
    if (!popover) return;
    const onScroll = () => setPopover(null);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setPopover(null);
    };
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [popover]);

  const resolvedRef = useRef(resolved);
  resolvedRef.current = resolved;
  const inspectSelection = useCallback(() => {
    setTimeout(() => {
      const root = docRef.current;
      const sel = window.getSelection();
      if (!root || !sel || sel.rangeCount === 0) return;
      const r = sel.getRangeAt(0);
      if (!root.contains(r.commonAncestorContainer)) return;
      if (sel.isCollapsed) {
        const p = pointToPosition(r.startContainer, r.startOffset);
        const hit = p
          ? resolvedRef.current.find((m) => m.attached && m.attached.blockId === p.blockId && m.attached.path === p.path && m.attached.start <= p.offset && p.offset < m.attached.end)
          : undefined;
        if (!hit) {
          setPopover(null);
          return;
        }
        const el = r.startContainer.nodeType === Node.ELEMENT_NODE ? (r.startContainer as Element) : r.startContainer.parentElement;
        const box = el?.getBoundingClientRect();
        setPopover({ x: box ? box.left + box.width / 2 : 0, y: box ? box.top : 0, selection: null, markId: hit.mark.id });
        return;
      }
      let s = pointToPosition(r.startContainer, r.startOffset);
      let e = pointToPosition(r.endContainer, r.endOffset, true);
      if (!s && !e) return;
      if (!s) s = { ...e!, offset: 0 };
      const text = index.fieldText(s.blockId, s.path) ?? '';
      if (!e || e.blockId !== s.blockId || e.path !== s.path) e = { ...s, offset: text.length };
      const w = widenToWords(text, s.offset, e.offset);
      if (!w) {
        setPopover(null);
        return;
      }
      const box = r.getBoundingClientRect();
      setPopover({ x: box.left + box.width / 2, y: box.top, selection: { blockId: s.blockId, path: s.path, start: w[0], end: w[1] }, markId: null });
    }, 0);
  }, [index]);

  const clearSelection = () => window.getSelection()?.removeAllRanges();

  // ---- highlights
  const addMark = async (sel: NonNullable<PopoverState['selection']>, color: number, note: string | null): Promise<boolean> => {
    const b = index.block(sel.blockId);
    const anchor = b ? buildAnchor(b, sel.path, sel.start, sel.end) : null;
    if (!anchor) return false;
    setBusy(true);
    const r = await writeLocal<{ id?: unknown }>('/api/telv/handout-marks', { op: 'add', handoutId: h.id, blockId: sel.blockId, path: sel.path, start: anchor.start, end: anchor.end, color, note });
    setBusy(false);
    if (r.ok && typeof r.data.id === 'string') {
      clearSelection();
      const id = r.data.id;
      const trimmed = note?.trim() ? note.trim() : null;
      setMarks((ms) => [...ms, { id, blockId: sel.blockId, anchor, color, note: trimmed, createdAt: Date.now() }]);
      return true;
    }
    bad(r.ok ? 'failed' : r.error, marksTooMany);
    return false;
  };

  const changeMark = async (id: string, body: Record<string, unknown>, apply: (m: Mark) => Mark | null): Promise<boolean> => {
    setBusy(true);
    const r = await writeLocal('/api/telv/handout-marks', { ...body, id });
    setBusy(false);
    if (!r.ok) {
      bad(r.error, marksTooMany);
      return false;
    }
    setMarks((ms) => ms.flatMap((m) => (m.id === id ? [apply(m)].filter((x): x is Mark => x !== null) : [m])));
    return true;
  };

  const onColour = (c: number) => {
    const p = popover;
    setPopover(null);
    if (!p) return;
    if (p.selection) void addMark(p.selection, c, null);
    else if (p.markId) void changeMark(p.markId, { op: 'color', color: c }, (m) => ({ ...m, color: c }));
  };

  const onNote = () => {
    const p = popover;
    setPopover(null);
    if (!p) return;
    if (p.selection) setDialog({ kind: 'note', markId: null, selection: p.selection, initial: '' });
    else if (p.markId) {
      const m = marks.find((x) => x.id === p.markId);
      setDialog({ kind: 'note', markId: p.markId, selection: null, initial: m?.note ?? '' });
    }
  };

  const saveNote = async (text: string) => {
    if (!dialog || dialog.kind !== 'note') return;
    let ok: boolean;
    if (dialog.selection) ok = await addMark(dialog.selection, 0, text);
    else {
      const note = text.trim() ? text.trim() : null;
      ok = await changeMark(dialog.markId!, { op: 'note', note }, (m) => ({ ...m, note }));
    }
    // A failed save keeps the dialog and what was typed.
    if (ok) setDialog(null);
  };

  const deleteMark = (id: string) => void changeMark(id, { op: 'delete' }, () => null);

  // ---- bookmarks
  const toggleBookmark = async () => {
    if (!currentPage || busy) return;
    setBusy(true);
    if (pageMarks) {
      const ids = pageMarks.bookmarks.map((b) => b.id);
      const r = await writeLocal('/api/telv/handout-bookmark', { op: 'remove', handoutId: h.id, ids });
      setBusy(false);
      if (!r.ok) return bad(r.error, bookmarksTooMany);
      setBookmarks((bs) => bs.filter((b) => !ids.includes(b.id)));
      toast.show('Removed bookmark');
      return;
    }
    const heading = index.pageLabel(currentPage);
    const r = await writeLocal<{ id?: unknown }>('/api/telv/handout-bookmark', { op: 'add', handoutId: h.id, blockId: currentPage, heading });
    setBusy(false);
    if (!r.ok) return bad(r.error, bookmarksTooMany);
    if (typeof r.data.id !== 'string') return;
    const b: Bookmark = { id: r.data.id, blockId: currentPage, i: index.indexOf(currentPage), label: null, heading, contentVersion: h.contentVersion, createdAt: Date.now() };
    setBookmarks((bs) => [b, ...bs]);
    toast.show('Page bookmarked');
  };

  const removePage = async (p: BookmarkPage) => {
    const ids = p.bookmarks.map((b) => b.id);
    setBusy(true);
    const r = await writeLocal('/api/telv/handout-bookmark', { op: 'remove', handoutId: h.id, ids });
    setBusy(false);
    if (!r.ok) return bad(r.error, bookmarksTooMany);
    setBookmarks((bs) => bs.filter((b) => !ids.includes(b.id)));
    toast.show('Removed bookmark');
  };

  const saveLabel = async (text: string) => {
    if (!dialog || dialog.kind !== 'label') return;
    const label = text.trim() ? text.trim() : null;
    setBusy(true);
    const r = await writeLocal('/api/telv/handout-bookmark', { op: 'label', id: dialog.bookmarkId, label: label ?? '' });
    setBusy(false);
    if (!r.ok) return bad(r.error, bookmarksTooMany);
    const id = dialog.bookmarkId;
    setBookmarks((bs) => bs.map((b) => (b.id === id ? { ...b, label } : b)));
    setDialog(null);
  };

  // ---- reports
  const openPageReport = () => {
    if (!currentPage) return;
    setDialog({ kind: 'report', target: 'page', blockId: currentPage, pageLabel: index.pageLabel(currentPage), anchor: null, quote: null });
  };
  const openTextReport = () => {
    const p = popover;
    setPopover(null);
    if (!p?.selection) return;
    const b = index.block(p.selection.blockId);
    const anchor = b ? buildAnchor(b, p.selection.path, p.selection.start, p.selection.end) : null;
    if (!anchor) return;
    const page = index.pageOf(anchor.blockId);
    setDialog({ kind: 'report', target: 'text', blockId: anchor.blockId, pageLabel: page ? index.pageLabel(page) : null, anchor, quote: anchor.quote });
  };
  const submitReport = async (reason: string, details: string) => {
    if (!dialog || dialog.kind !== 'report') return;
    const d = dialog;
    const body: Record<string, unknown> = {
      handoutId: h.id,
      blockId: d.blockId,
      blockHash: index.block(d.blockId)?.h ?? '',
      docHash: h.doc.hash,
      contentVersion: h.contentVersion,
      online: h.online,
      target: d.target,
      pageLabel: d.pageLabel,
      reason,
      comment: details.trim(),
    };
    if (d.target === 'text') {
      body.quote = d.quote;
      body.anchor = d.anchor;
    }
    setBusy(true);
    const r = await writeLocal<{ already?: unknown; queued?: unknown }>('/api/telv/report-handout', body);
    setBusy(false);
    if (!r.ok) {
      if (r.status === 429) toast.show("You've sent a lot of reports today. Try again tomorrow.", 'bad');
      else if (r.error !== 'signed_out') toast.show(saveErrorMessage(r.error), 'bad');
      return;
    }
    setDialog(null);
    clearSelection();
    if (r.data.already) toast.show(`Already reported. Thanks — you've already reported ${d.target === 'page' ? 'this page' : 'this text'}.`);
    else if (r.data.queued) toast.show("Report saved. It's sent when you're back online.");
    else toast.show('Report sent. Thank you.');
  };

  // ---- block extras
  const textBoxes = h.textBoxes;
  const phoneNotes = h.phoneNotes;
  const canPlay = narration.available;
  const playFrom = narration.playFrom;
  const beside = useCallback(
    (id: string) => (
      <>
        {canPlay ? (
          <button type="button" className="ho-play-here" onClick={() => void playFrom(id)}>
            <Icon name="play" size={12} />
            Play from here
          </button>
        ) : null}
        {phoneNotes.has(id) ? (
          <span className="tag ho-phone-notes" title="You wrote on this part in the TELV app. Your text boxes show below it; ink and note pages show on your phone.">
            <Icon name="phone" size={12} /> Notes on your phone
          </span>
        ) : null}
        <span className="ho-live-marker" aria-hidden="true" />
      </>
    ),
    [canPlay, playFrom, phoneNotes],
  );
  const after = useCallback(
    (id: string) => {
      const boxes = textBoxes.filter((t) => t.blockId === id);
      if (boxes.length === 0) return null;
      return (
        <ul className="ho-textboxes" aria-label="Text boxes from your phone">
          {boxes.map((t) => (
            <li key={t.id} className="ho-textbox">
              <div className="kicker">Text box from your phone</div>
              <p>{t.text}</p>
            </li>
          ))}
        </ul>
      );
    },
    [textBoxes],
  );

  const goToBlock = (id: string, where: ScrollLogicalPosition) => blockEl(docRef.current, id)?.scrollIntoView({ behavior: 'smooth', block: where });
  const onLinkClickCapture = (e: ReactMouseEvent) => {
    if ((e.target as Element).closest?.('a[href]')) savePosition();
  };
  const bookNav = (e: ReactMouseEvent, href: string) => {
    if (!narration.playing || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    navigate(href, { state: { listen: true } });
  };

  const popMark = popover?.markId ? marks.find((m) => m.id === popover.markId) ?? null : null;
  const showPanel = narration.available && !narrow;
  const tabs = showPanel && narration.status !== null;
  const labelOfPage = (id: string) => index.pageLabel(id);

  return (
    <div className="page ho-reader" data-skel-page="handout" onClickCapture={onLinkClickCapture}>
      <AppLink href={`/handouts/book/${encodeURIComponent(h.subject.id)}`} className="crumb">
        <Icon name="back" size={16} />
        {h.subject.name}
      </AppLink>
      <header className="ho-head">
        <div className="kicker">HANDOUT · {h.kicker.toUpperCase()}</div>
        <h1 className="page-title ho-title">{h.title}</h1>
      </header>
      <div className="ho-head-actions">
        <button
          type="button"
          className="chip ho-toggle"
          aria-pressed={pageMarks !== null}
          title={pageMarks ? 'Remove the bookmark on this page' : "Bookmark the page you're reading"}
          disabled={busy || !currentPage}
          onClick={() => void toggleBookmark()}
        >
          <Icon name="bookmark" size={14} fill={pageMarks !== null} />
          {pageMarks ? 'Bookmarked' : 'Bookmark'}
        </button>
        <button type="button" className="chip ho-toggle" title="Report a problem on the page you're reading" disabled={!currentPage} onClick={openPageReport}>
          <Icon name="report" size={14} /> Report
        </button>
        <button type="button" className="chip ho-toggle ho-read-toggle" aria-pressed={read} title={read ? 'Mark as unread' : 'Mark as read'} disabled={readPending} onClick={() => void setReadFlag(true)}>
          <Icon name="check" size={14} />
          {read ? 'Read' : 'Mark as read'}
        </button>
      </div>
      <div className="ho-columns">
        <div className="ho-main">
          <div
            ref={docRef}
            className="ho-doc-wrap"
            onPointerUp={inspectSelection}
            onKeyUp={(e) => {
              if (e.shiftKey) inspectSelection();
            }}
          >
            <HandoutDocument blocks={h.doc.blocks} images={h.images} beside={beside} after={after} />
          </div>
          {narration.available && narrow ? <NarrationBar n={narration} /> : null}
          <nav className="ho-booknav" aria-label="Book">
            <div>
              {h.prev ? (
                <AppLink href={handoutHref(h.prev.id)} className="ho-booknav-link" onClick={(e) => bookNav(e, handoutHref(h.prev!.id))}>
                  <span className="kicker">PREVIOUS</span>
                  <span className="ho-booknav-title">{h.prev.title}</span>
                </AppLink>
              ) : null}
            </div>
            <div className="ho-booknav-right">
              {read ? (
                h.next ? (
                  <AppLink href={handoutHref(h.next.id)} className="ho-booknav-link" onClick={(e) => bookNav(e, handoutHref(h.next!.id))}>
                    <span className="kicker">NEXT</span>
                    <span className="ho-booknav-title">{h.next.title}</span>
                  </AppLink>
                ) : (
                  <AppLink href={`/handouts/book/${encodeURIComponent(h.subject.id)}`} className="ho-booknav-link">
                    <span className="kicker">END OF THE BOOK</span>
                    <span className="ho-booknav-title">Back to contents</span>
                  </AppLink>
                )
              ) : (
                <>
                  <button type="button" className="ho-booknav-link ho-finish" disabled={readPending} onClick={() => void setReadFlag(false)}>
                    <span className="kicker">FINISHED THIS HANDOUT?</span>
                    <span className="ho-booknav-title">Mark as read</span>
                  </button>
                  {h.next ? (
                    <AppLink href={handoutHref(h.next.id)} className="ho-skip" onClick={(e) => bookNav(e, handoutHref(h.next!.id))}>
                      Skip to next
                    </AppLink>
                  ) : null}
                </>
              )}
            </div>
          </nav>
        </div>
        <aside className="ho-side" aria-label={showPanel ? 'Listen, bookmarks and highlights' : 'Your bookmarks and highlights'}>
          {showPanel ? <NarrationPanel n={narration} next={h.next} /> : null}
          {tabs ? (
            <div className="ho-tabs" role="group">
              <button type="button" className={tab === 'bookmarks' ? 'chip on' : 'chip'} aria-pressed={tab === 'bookmarks'} onClick={() => setTab('bookmarks')}>
                Bookmarks · {bmPages.length}
              </button>
              <button type="button" className={tab === 'highlights' ? 'chip on' : 'chip'} aria-pressed={tab === 'highlights'} onClick={() => setTab('highlights')}>
                Highlights · {resolved.length}
              </button>
            </div>
          ) : null}
          {!tabs || tab === 'bookmarks' ? (
            <BookmarkList
              pages={bmPages}
              labelOf={labelOfPage}
              busy={busy}
              withTabs={tabs}
              onGo={(id) => goToBlock(id, 'start')}
              onEdit={(p) => setDialog({ kind: 'label', bookmarkId: p.face.id, initial: p.face.label ?? '' })}
              onRemove={(p) => void removePage(p)}
            />
          ) : null}
          {!tabs || tab === 'highlights' ? <HighlightList marks={resolved} busy={busy} onGo={(m: ResolvedMark) => goToBlock(m.attached!.blockId, 'center')} onDelete={deleteMark} /> : null}
        </aside>
      </div>
      {popover ? (
        <SelectionPopover
          state={popover}
          color={popMark?.color ?? null}
          hasNote={!!popMark?.note}
          busy={busy}
          canPlay={canPlay}
          onColour={onColour}
          onNote={onNote}
          onRemove={() => {
            const id = popover.markId;
            closePopover();
            if (id) deleteMark(id);
          }}
          onReport={openTextReport}
          onPlay={() => {
            const id = popover.selection?.blockId ?? popMark?.blockId ?? null;
            closePopover();
            clearSelection();
            if (id) void playFrom(id);
          }}
        />
      ) : null}
      {dialog?.kind === 'note' ? (
        <NoteDialog title={dialog.markId ? 'Note' : 'Highlight with a note'} initial={dialog.initial} busy={busy} onSave={(t) => void saveNote(t)} onClose={() => setDialog(null)} />
      ) : null}
      {dialog?.kind === 'label' ? <LabelDialog initial={dialog.initial} busy={busy} onSave={(t) => void saveLabel(t)} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === 'report' ? (
        <HandoutReportDialog passage={dialog.target === 'text'} quote={dialog.quote} busy={busy} onSubmit={(r, d) => void submitReport(r, d)} onClose={() => setDialog(null)} />
      ) : null}
    </div>
  );
}

export function blockEl(root: ParentNode | null, id: string): HTMLElement | null {
  if (!root) return null;
  for (const el of Array.from(root.querySelectorAll<HTMLElement>('.ho-block[data-block]'))) if (el.dataset.block === id) return el;
  return null;
}
