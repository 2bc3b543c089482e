// The streamed text with its caret, written straight into the page at most once per frame.

import { memo, useLayoutEffect, useRef } from 'react';

import { BlockWriter, textBlocks, type StreamText } from './stream';

export function StreamView({ stream }: { stream: StreamText }) {
  const box = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const writer = new BlockWriter(element);
    let generation = stream.generation;
    let written = stream.count;
    writer.write(stream.textFrom(0));
    let frame = 0;
    const flush = () => {
      frame = 0;
      if (stream.generation !== generation) {
        generation = stream.generation;
        written = 0;
        writer.reset();
      }
      const count = stream.count;
      if (count > written) writer.write(stream.textFrom(written));
      written = count;
    };
    const unsubscribe = stream.subscribe(() => {
      if (frame === 0) frame = requestAnimationFrame(flush);
    });
    return () => {
      unsubscribe();
      if (frame !== 0) cancelAnimationFrame(frame);
      element.replaceChildren();
    };
  }, [stream]);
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
