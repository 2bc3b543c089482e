// The agent column follows the conversation: while the reader is at the end, whatever grows or is
// added keeps the end in view; once they scroll up to read, the view stays where they left it
// until they scroll back to the end. A card that waits for an answer is brought into view whole.

import { useLayoutEffect, useRef, type RefObject } from 'react';

// How near the end counts as at the end, in pixels.
const END_SLACK = 16;
// The room kept around a card brought into view (the cards' own margin).
const CARD_MARGIN = 14;
// How long after the reader's wheel, touch or key a scroll counts as theirs, in milliseconds.
const INTENT_MS = 1000;
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

export class Follower {
  private pinned = true;
  // The scroll position the follower set last: its own scroll events are not the reader's.
  private expected: number | null = null;
  // Until when a scroll is the reader's. Other scrolls are the page's own: the browser keeping a
  // line in place while content above it changes, or the end coming nearer as content goes.
  private intentUntil = 0;

  constructor(
    private readonly area: HTMLElement,
    private readonly content: HTMLElement,
  ) {}

  // Starts following; returns the function that stops it.
  start(): () => void {
    const { area } = this;
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(this.onResize) : null;
    observer?.observe(this.content);
    observer?.observe(area);
    const listeners: Array<[EventTarget, string, (event: never) => void]> = [
      [area, 'scroll', this.onScroll],
      [area, 'wheel', this.onWheel],
      [area, 'touchmove', this.onTouch],
      [area, 'keydown', this.onKey],
      [area, 'pointerdown', this.onPointerDown],
      [window, 'pointerup', this.onPointerUp],
      [window, 'pointercancel', this.onPointerUp],
    ];
    for (const [target, type, listener] of listeners) target.addEventListener(type, listener as EventListener, { passive: true });
    this.toEnd();
    return () => {
      observer?.disconnect();
      for (const [target, type, listener] of listeners) target.removeEventListener(type, listener as EventListener);
    };
  }

  get following(): boolean {
    return this.pinned;
  }

  atEnd(): boolean {
    const { area } = this;
    return area.scrollHeight - area.scrollTop - area.clientHeight <= END_SLACK;
  }

  // The reader's own request was sent: follow from the end again.
  follow(): void {
    this.pinned = true;
    // A scroll of the reader's before this no longer counts as theirs.
    this.intentUntil = 0;
    this.toEnd();
  }

  // Brings `element` into view whole, moving as little as needed; one taller than the view shows
  // its start or its end, as asked. Following goes on only if that leaves the view at the end.
  reveal(element: HTMLElement, tall: 'start' | 'end' = 'end'): void {
    const { area } = this;
    const top = area.getBoundingClientRect().top + area.clientTop;
    const bottom = top + area.clientHeight;
    const box = element.getBoundingClientRect();
    // A card that still shows whole from the end is shown from there, and following goes on.
    const toEnd = area.scrollHeight - area.clientHeight - area.scrollTop;
    if (toEnd >= 0 && box.top - toEnd >= top + CARD_MARGIN - 0.5 && box.bottom - toEnd <= bottom) {
      this.follow();
      return;
    }
    let delta = 0;
    if (box.height + 2 * CARD_MARGIN > area.clientHeight) {
      delta = tall === 'start' ? box.top - CARD_MARGIN - top : box.bottom + CARD_MARGIN - bottom;
    } else if (box.bottom + CARD_MARGIN > bottom) {
      delta = box.bottom + CARD_MARGIN - bottom;
    } else if (box.top - CARD_MARGIN < top) {
      delta = box.top - CARD_MARGIN - top;
    }
    if (delta !== 0) this.scrollTo(area.scrollTop + delta);
    this.pinned = this.atEnd();
  }

  private toEnd(): void {
    this.scrollTo(this.area.scrollHeight);
  }

  private scrollTo(top: number): void {
    this.area.scrollTop = top;
    this.expected = this.area.scrollTop;
  }

  private onResize = () => {
    if (this.pinned && !this.atEnd()) this.toEnd();
  };

  private onScroll = () => {
    if (this.expected !== null && Math.abs(this.area.scrollTop - this.expected) < 1) return;
    this.expected = null;
    if (this.pinned && performance.now() > this.intentUntil) {
      this.toEnd();
      return;
    }
    this.pinned = this.atEnd();
  };

  private intent(until = performance.now() + INTENT_MS): void {
    this.expected = null;
    this.intentUntil = Math.max(this.intentUntil, until);
  }

  // Scrolling up by wheel stops following at once, before the scroll itself lands.
  private onWheel = (event: WheelEvent) => {
    this.intent();
    if (event.deltaY < 0 && this.area.scrollTop > 0) this.pinned = false;
  };

  private onTouch = () => this.intent();

  private onKey = (event: KeyboardEvent) => {
    const target = event.target as HTMLElement | null;
    if (SCROLL_KEYS.has(event.key) && !target?.closest('input, textarea, select')) this.intent();
  };

  // A press on the column itself, not on what it holds, is one on its scroll bar: the drag is the
  // reader's until it ends.
  private onPointerDown = (event: PointerEvent) => {
    if (event.target === this.area) this.intent(Infinity);
  };

  private onPointerUp = () => {
    if (this.intentUntil === Infinity) {
      this.intentUntil = 0;
      this.intent();
    }
  };
}

export interface FollowSignals {
  // The number of the user's requests in the thread: a new one follows from the end again.
  requests: number;
  // The card waiting for an answer, and the selector of the element that draws it.
  asking: unknown;
  askingCard: string;
  // The file preview opened, and the selector of the element that draws it.
  preview: unknown;
  previewCard: string;
}

export function useFollow(area: RefObject<HTMLElement | null>, content: RefObject<HTMLElement | null>, signals: FollowSignals) {
  const follower = useRef<Follower | null>(null);
  useLayoutEffect(() => {
    if (!area.current || !content.current) return;
    const created = new Follower(area.current, content.current);
    follower.current = created;
    const stop = created.start();
    return () => {
      stop();
      follower.current = null;
    };
  }, [area, content]);

  useLayoutEffect(() => {
    if (signals.requests > 0) follower.current?.follow();
  }, [signals.requests]);

  const { asking, askingCard, preview, previewCard } = signals;
  // A card answered is the reader acting on the newest thing: what comes next follows from the end.
  const answered = useRef<unknown>(null);
  useLayoutEffect(() => {
    if (answered.current && !asking) follower.current?.follow();
    answered.current = asking;
  }, [asking]);
  useLayoutEffect(() => {
    const card = asking ? content.current?.querySelector<HTMLElement>(askingCard) : null;
    if (card) follower.current?.reveal(card, 'end');
  }, [content, asking, askingCard]);

  useLayoutEffect(() => {
    const card = preview ? content.current?.querySelector<HTMLElement>(previewCard) : null;
    if (card) follower.current?.reveal(card, 'start');
  }, [content, preview, previewCard]);
}
