// The streamed text with its caret, and the turn's answer: long texts of which only the part in
// view is laid out (see VirtualText). New streamed text is taken in at most once per frame and
// INTAKE_MS: each intake lays out and paints the column again (which follows the text), and in
// between the page is free for the reader's input.

import { memo, useLayoutEffect, useRef } from 'react';

import { textBlocks, type StreamText } from './stream';
import { VirtualText } from './virtual_text';

const INTAKE_MS = 200;

export function StreamView({ stream }: { stream: StreamText }) {
  const box = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const view = new VirtualText(element, { caret: true });
    let generation = stream.generation;
    let written = stream.count;
    view.append(stream.textFrom(0));
    let frame = 0;
    let timer = 0;
    let taken = 0;
    const flush = () => {
      frame = 0;
      taken = performance.now();
      if (stream.generation !== generation) {
        generation = stream.generation;
        written = 0;
        view.reset();
      }
      const count = stream.count;
      if (count > written) view.append(stream.textFrom(written));
      written = count;
      view.refresh();
    };
    const unsubscribe = stream.subscribe(() => {
      if (frame !== 0 || timer !== 0) return;
      const wait = taken + INTAKE_MS - performance.now();
      if (wait <= 0) {
        frame = requestAnimationFrame(flush);
        return;
      }
      timer = window.setTimeout(() => {
        timer = 0;
        frame = requestAnimationFrame(flush);
      }, wait);
    });
    return () => {
      unsubscribe();
      if (frame !== 0) cancelAnimationFrame(frame);
      if (timer !== 0) clearTimeout(timer);
      view.destroy();
    };
  }, [stream]);
  return <div className="result-text" ref={box} />;
}

// The turn's answer, however long.
export function AnswerText({ text }: { text: string }) {
  const box = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const view = new VirtualText(element);
    view.append(text);
    return () => view.destroy();
  }, [text]);
  return <div className="result-text" ref={box} />;
}

// A long text shown as blocks of bounded size, drawn again only when the text changes.
export const BlockText = memo(function BlockText(props: { text: string; className?: string; cutLongLines?: boolean }) {
  return (
    <div className={props.className}>
      {textBlocks(props.text, props.cutLongLines ?? true).map((block, i) => (
        <div className="chunk" key={i}>
          {block}
        </div>
      ))}
    </div>
  );
});
