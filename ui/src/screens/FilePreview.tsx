import { memo } from 'react';

import { BlockText } from '../agent/StreamView';
import type { ReadResult } from '../ipc/types';
import { text } from '../common/text';

// Drawn again only when the file or a handler changes, so a big file costs nothing while it shows.
export const FilePreview = memo(function FilePreview(props: {
  file: ReadResult;
  onAsk: (path: string) => void;
  onClose: () => void;
}) {
  const { file, onAsk, onClose } = props;
  const path = text(file.path);
  return (
    <section className="file-preview">
      <header>
        <b className="preview-path">{path}</b>
        <span className="hash">{file.protected === true ? 'Protected' : text(file.hash).slice(0, 10)}</span>
        <button type="button" onClick={() => onAsk(path)}>
          Ask Zandrel
        </button>
        <button type="button" aria-label="Close preview" title="Close preview" onClick={onClose}>
          ×
        </button>
      </header>
      <pre>
        <BlockText text={text(file.content)} cutLongLines={false} />
      </pre>
    </section>
  );
});
