// The edge between a side panel and the agent column: dragged with the pointer, or focused and
// moved with the arrow keys (Home and End for the narrowest and widest width). A narrow window may
// draw a panel narrower than its width setting; the edge moves from, and tells, the width drawn.

import { useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';

import { clampWidth } from '../storage/storage';

export interface ResizeHandlers {
  width: number;
  limits: readonly [number, number];
  onPointerDown: (event: ReactPointerEvent<HTMLDivElement>) => void;
  onWidth: (width: number) => void;
}

const STEP = 10;
const BIG_STEP = 50;

export function keyedWidth(
  key: string,
  shift: boolean,
  side: 'left' | 'right',
  width: number,
  [min, max]: readonly [number, number],
): number | null {
  const step = shift ? BIG_STEP : STEP;
  // The arrow moves the edge: the right edge of the explorer grows it to the right, the left edge
  // of the changes panel grows it to the left.
  const outward = side === 'right' ? 'ArrowRight' : 'ArrowLeft';
  const inward = side === 'right' ? 'ArrowLeft' : 'ArrowRight';
  let next: number;
  if (key === outward) next = width + step;
  else if (key === inward) next = width - step;
  else if (key === 'Home') next = min;
  else if (key === 'End') next = max;
  else return null;
  return clampWidth(next, [min, max]);
}

// The width drawn of the panel that holds the edge, or `fallback` where nothing is laid out.
export function drawnWidth(edge: Element, fallback: number): number {
  const width = edge.parentElement?.getBoundingClientRect().width ?? 0;
  return width > 0 ? Math.round(width) : fallback;
}

export function ResizeEdge(props: ResizeHandlers & { side: 'left' | 'right'; label: string }) {
  const { side, label, width, limits } = props;
  const ref = useRef<HTMLDivElement | null>(null);
  const [drawn, setDrawn] = useState<number | null>(null);
  useLayoutEffect(() => {
    const edge = ref.current;
    const panel = edge?.parentElement;
    if (!edge || !panel || typeof ResizeObserver !== 'function') return;
    const measure = () => setDrawn(drawnWidth(edge, 0) || null);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(panel);
    return () => observer.disconnect();
  }, []);
  const shown = drawn ?? width;
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = keyedWidth(event.key, event.shiftKey, side, drawnWidth(event.currentTarget, width), limits);
    if (next === null) return;
    event.preventDefault();
    props.onWidth(next);
  };
  return (
    <div
      ref={ref}
      className={`resize-edge ${side}`}
      role="separator"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={shown}
      aria-valuemin={limits[0]}
      aria-valuemax={limits[1]}
      onPointerDown={props.onPointerDown}
      onKeyDown={onKeyDown}
    />
  );
}
