// A long text shown in a box of the page, of which only the blocks in and near the view are in the
// document: the rest is kept as data, and its height stands in as padding (before the first block
// drawn, after the last) or as a margin (between two blocks drawn apart). A block's height is
// measured once it is drawn and estimated from its lines until then. The blocks that hold the
// ends of a selection stay drawn, and a copy of a selection that reaches into the text gives the
// text itself, drawn or not.

import { blockShare } from './stream';

// Share of a view's height drawn above it and below it.
const OVERSCAN = 0.5;
// Update passes in one frame at most: each pass draws with the heights the one before measured.
const PASSES = 3;

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

// How far the scrolling area's view is from its end, in pixels.
function toEnd(scroller: HTMLElement): number {
  return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight;
}

// Sets a length only when it changes, so that an unchanged one asks for no new layout.
function setStyle(element: HTMLElement, property: 'paddingTop' | 'paddingBottom' | 'marginTop', value: string): void {
  if (element.style[property] !== value) element.style[property] = value;
}

export class VirtualText {
  private blocks: string[] = [];
  private starts: number[] = [];
  private length = 0;
  private lastFull = true;
  // Per block: the height measured at `width`, or -1; the estimate in rows at `width`, or -1.
  private measured: number[] = [];
  private rows: number[] = [];
  private width = -1;
  private readonly drawn = new Map<number, HTMLElement>();
  private readonly caret: HTMLElement | null;
  private frame = 0;
  private scroller: HTMLElement | null = null;
  // The scroll position at which the last update left the view at the end of its scrolling area,
  // or null: while nobody has scrolled since, the view stays at the end as the text grows.
  private endTop: number | null = null;
  // Whether the view was kept at the end when the text last grew, told before a drawn block grew:
  // the browser may move the view as the block grows.
  private endAtGrowth: boolean | null = null;
  private readonly resize: ResizeObserver | null;
  private readonly mutations: MutationObserver | null;

  constructor(
    private readonly box: HTMLElement,
    options: { caret?: boolean } = {},
  ) {
    const doc = box.ownerDocument;
    this.caret = options.caret ? Object.assign(doc.createElement('span'), { className: 'caret' }) : null;
    box.replaceChildren();
    // The box keeps its own place in view as blocks come and go; the browser's scroll anchoring
    // would move the view a second time.
    box.style.overflowAnchor = 'none';
    doc.addEventListener('copy', this.onCopy);
    doc.addEventListener('selectionchange', this.schedule);
    this.resize = typeof ResizeObserver === 'function' ? new ResizeObserver(this.schedule) : null;
    this.resize?.observe(box);
    // What is above the box in its scrolling area moves it without a scroll.
    this.mutations = typeof MutationObserver === 'function' ? new MutationObserver(this.schedule) : null;
    this.schedule();
  }

  destroy(): void {
    const doc = this.box.ownerDocument;
    doc.removeEventListener('copy', this.onCopy);
    doc.removeEventListener('selectionchange', this.schedule);
    this.scroller?.removeEventListener('scroll', this.schedule);
    this.resize?.disconnect();
    this.mutations?.disconnect();
    if (this.frame !== 0) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.drawn.clear();
    this.box.replaceChildren();
    this.box.style.paddingTop = this.box.style.paddingBottom = '';
  }

  // The whole text, or the part from `from` to `to`.
  text(from = 0, to = this.length): string {
    if (from >= to) return '';
    const first = this.blockAt(from);
    const last = this.blockAt(to - 1);
    let out = '';
    for (let i = first; i <= last; i++) {
      const start = this.starts[i];
      out += this.blocks[i].slice(Math.max(0, from - start), to - start);
    }
    return out;
  }

  reset(): void {
    this.blocks = [];
    this.starts = [];
    this.measured = [];
    this.rows = [];
    this.length = 0;
    this.lastFull = true;
    for (const element of this.drawn.values()) element.remove();
    this.drawn.clear();
    this.schedule();
  }

  append(text: string): void {
    this.endAtGrowth ??= this.keptAtEnd();
    let rest = text;
    while (rest.length > 0) {
      let last = this.blocks.length - 1;
      if (this.lastFull) {
        this.blocks.push('');
        this.starts.push(this.length);
        this.measured.push(-1);
        this.rows.push(-1);
        last += 1;
      }
      const { take, full } = blockShare(rest, this.blocks[last].length);
      const piece = rest.slice(0, take);
      this.blocks[last] += piece;
      this.measured[last] = -1;
      this.rows[last] = -1;
      this.length += take;
      this.lastFull = full;
      rest = rest.slice(take);
      // A drawn block grows in place: what it shows already stays as it is.
      const element = this.drawn.get(last);
      if (element) element.insertBefore(this.box.ownerDocument.createTextNode(piece), this.caret?.parentNode === element ? this.caret : null);
    }
    this.schedule();
  }

  readonly schedule = (): void => {
    if (this.frame === 0) this.frame = requestAnimationFrame(this.update);
  };

  // Draws what the view needs now instead of in the next frame: for a caller already inside an
  // animation frame, so that its change and the drawing it needs are shown in one frame.
  refresh(): void {
    if (this.frame !== 0) cancelAnimationFrame(this.frame);
    this.update();
  }

  private blockAt(offset: number): number {
    let low = 0;
    let high = this.blocks.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.starts[mid] <= offset) low = mid;
      else high = mid - 1;
    }
    return low;
  }

  // Rows of block `i` at the current width, with `perRow` characters to a row.
  private estimateRows(i: number, perRow: number): number {
    if (this.rows[i] >= 0) return this.rows[i];
    const text = this.blocks[i];
    let rows = 0;
    let start = 0;
    while (start < text.length) {
      let end = text.indexOf('\n', start);
      if (end === -1) end = text.length;
      rows += Math.max(1, Math.ceil((end - start) / perRow));
      start = end + 1;
    }
    this.rows[i] = Math.max(1, rows);
    return this.rows[i];
  }

  private readonly update = (): void => {
    this.frame = 0;
    const box = this.box;
    if (!box.isConnected) return;
    if (this.scroller === null) {
      this.scroller = scrollParent(box);
      this.scroller?.addEventListener('scroll', this.schedule, { passive: true });
      if (this.scroller) {
        this.resize?.observe(this.scroller);
        this.mutations?.observe(this.scroller, { childList: true, subtree: true });
      }
    }
    const scroller = this.scroller;
    const keepEnd = this.endAtGrowth ?? this.keptAtEnd();
    this.endAtGrowth = null;
    for (let pass = 0; pass < PASSES; pass++) if (!this.pass(keepEnd)) break;
    this.endTop = scroller && toEnd(scroller) < 2 ? scroller.scrollTop : null;
    // Passes that left the view on the text without a block of it drawn there (its heights moved
    // under the view) are followed by more in the next frame.
    if (!this.covered()) this.schedule();
  };

  // Whether the view is where the last update left it at the end of the scrolling area.
  private keptAtEnd(): boolean {
    return this.scroller !== null && this.endTop !== null && Math.abs(this.scroller.scrollTop - this.endTop) < 1;
  }

  // Whether the blocks drawn fill the part of the box that shows in the view.
  private covered(): boolean {
    if (this.blocks.length === 0) return true;
    const view = this.scroller ? this.scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    const box = this.box.getBoundingClientRect();
    const top = Math.max(view.top, box.top);
    const bottom = Math.min(view.bottom, box.bottom);
    if (bottom - top < 1) return true;
    let reached = top;
    const rects = [...this.drawn.values()].map((element) => element.getBoundingClientRect()).sort((a, b) => a.top - b.top);
    for (const rect of rects) {
      if (rect.bottom <= reached) continue;
      if (rect.top > reached + 1) return false;
      reached = rect.bottom;
      if (reached >= bottom - 1) return true;
    }
    return false;
  }

  // One pass: draws the blocks the view needs, measures them and sets the stand-in heights.
  // With `keepEnd`, the view is at the end of its scrolling area and stays there: the blocks are
  // drawn for the end as the new heights place it, and the view is moved there in the same frame
  // (not first drawn where the text used to end and left over stand-in height until the next).
  // Answers whether the heights it measured changed what the view needs.
  private pass(keepEnd: boolean): boolean {
    const box = this.box;
    const style = getComputedStyle(box);
    const width = box.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0');
    const fontSize = parseFloat(style.fontSize) || 16;
    const lineHeight = parseFloat(style.lineHeight) || fontSize * 1.4;
    if (width !== this.width) {
      this.width = width;
      this.measured.fill(-1);
      this.rows.fill(-1);
    }
    const perRow = Math.max(1, Math.floor(width / (fontSize * 0.5)));
    const count = this.blocks.length;

    // Heights: measured, or estimated and scaled by how the measured blocks compared.
    let measuredSum = 0;
    let estimatedSum = 0;
    for (let i = 0; i < count; i++) {
      if (this.measured[i] < 0) continue;
      measuredSum += this.measured[i];
      estimatedSum += this.estimateRows(i, perRow) * lineHeight;
    }
    const scale = estimatedSum > 0 ? Math.min(4, Math.max(0.25, measuredSum / estimatedSum)) : 1;
    const heights = new Float64Array(count);
    for (let i = 0; i < count; i++) heights[i] = this.measured[i] >= 0 ? this.measured[i] : this.estimateRows(i, perRow) * lineHeight * scale;

    // The part of the box in and near the view, in the box's own coordinates.
    const scroller = this.scroller;
    const boxRect = box.getBoundingClientRect();
    const boxTop = boxRect.top;
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const viewHeight = scroller ? scroller.clientHeight : window.innerHeight;
    // Kept at the end, the view shows the end of the box and what follows it in the scrolling area.
    const endFollowing = scroller && keepEnd ? viewTop + scroller.clientTop + scroller.scrollHeight - scroller.scrollTop - boxRect.bottom : 0;
    const endStart = (sizes: Float64Array) => sizes.reduce((sum, height) => sum + height, 0) + endFollowing - viewHeight;
    const wanted = this.wantedIn(heights, keepEnd ? endStart(heights) : viewTop - boxTop, viewHeight);

    // The first drawn block in view anchors the view while heights above it change, unless the
    // view is at the end of its scrolling area, where it stays.
    const atEnd = keepEnd || (scroller ? toEnd(scroller) < 2 : true);
    let anchor: HTMLElement | null = null;
    let anchorTop = 0;
    if (!atEnd) {
      for (const [, element] of [...this.drawn].sort((a, b) => a[0] - b[0])) {
        const rect = element.getBoundingClientRect();
        if (rect.bottom > viewTop) {
          anchor = element;
          anchorTop = rect.top;
          break;
        }
      }
    }

    // Draw what is wanted, in order, leaving in place what stays.
    const keep = new Set(wanted);
    for (const [i, element] of this.drawn) {
      if (!keep.has(i)) {
        element.remove();
        this.drawn.delete(i);
      }
    }
    let next: HTMLElement | null = null;
    for (let w = wanted.length - 1; w >= 0; w--) {
      const i = wanted[w];
      let element = this.drawn.get(i);
      if (!element) {
        element = box.ownerDocument.createElement('div');
        element.className = 'chunk';
        element.dataset.index = String(i);
        element.textContent = this.blocks[i];
        box.insertBefore(element, next);
        this.drawn.set(i, element);
      }
      next = element;
    }
    if (this.caret) {
      const last = this.drawn.get(count - 1);
      if (last && this.caret.parentNode !== last) last.appendChild(this.caret);
      else if (!last) this.caret.remove();
    }

    // Measure what is drawn, then stand in for the rest.
    for (const i of wanted) {
      const height = this.drawn.get(i)!.getBoundingClientRect().height;
      this.measured[i] = height;
      heights[i] = height;
    }
    let previous = -1;
    let gap = 0;
    for (let i = 0; i < count; i++) {
      if (!keep.has(i)) {
        gap += heights[i];
        continue;
      }
      const element = this.drawn.get(i)!;
      if (previous === -1) setStyle(box, 'paddingTop', `${gap}px`);
      else setStyle(element, 'marginTop', gap > 0 ? `${gap}px` : '');
      previous = i;
      gap = 0;
    }
    if (previous === -1) setStyle(box, 'paddingTop', '0px');
    setStyle(box, 'paddingBottom', `${gap}px`);

    let moved = 0;
    if (keepEnd && scroller) {
      if (toEnd(scroller) >= 1) scroller.scrollTop = scroller.scrollHeight;
    } else if (anchor && anchor.isConnected && scroller) {
      moved = anchor.getBoundingClientRect().top - anchorTop;
      if (Math.abs(moved) >= 1) scroller.scrollTop += moved;
    }
    // Another pass only when the heights measured change what the view needs (a block grown in
    // place, as the streamed text's last one, changes only what stands in below it).
    const needed = this.wantedIn(heights, keepEnd ? endStart(heights) : viewTop - boxTop + moved, viewHeight);
    return needed.length !== wanted.length || needed.some((i, k) => i !== wanted[k]);
  }

  // The blocks in and near a view `viewHeight` high whose top is `viewStart` into the box, given
  // the blocks' heights, and those that hold an end of the selection; in order.
  private wantedIn(heights: Float64Array, viewStart: number, viewHeight: number): number[] {
    let total = 0;
    for (let i = 0; i < heights.length; i++) total += heights[i];
    // Just after the heights changed (another width, blocks measured), the view can lie past the
    // end of the text as now estimated, where the scrolling area is about to bring it: the end is
    // drawn then, never nothing.
    const from = Math.min(viewStart - viewHeight * OVERSCAN, Math.max(0, total - viewHeight * (1 + OVERSCAN)));
    const to = viewStart + viewHeight * (1 + OVERSCAN);
    const wanted: number[] = [];
    let top = 0;
    for (let i = 0; i < heights.length; i++) {
      const bottom = top + heights[i];
      if (bottom > from && top < to) wanted.push(i);
      top = bottom;
    }
    for (const i of this.selectedBlocks()) if (!wanted.includes(i)) wanted.push(i);
    return wanted.sort((a, b) => a - b);
  }

  // The blocks that hold an end of the page's selection.
  private selectedBlocks(): number[] {
    const selection = this.box.ownerDocument.getSelection();
    if (!selection || selection.rangeCount === 0) return [];
    const out: number[] = [];
    for (const node of [selection.anchorNode, selection.focusNode]) {
      const block = this.blockOf(node);
      if (block !== null) out.push(Number(block.dataset.index));
    }
    return out;
  }

  private blockOf(node: Node | null): HTMLElement | null {
    for (let n = node; n && n !== this.box; n = n.parentNode) {
      if (n.parentNode === this.box && n instanceof HTMLElement && n.dataset.index !== undefined) return n;
    }
    return null;
  }

  // The offset in the text of a point of the selection inside the box.
  private offsetAt(node: Node, offset: number): number {
    if (node === this.box) {
      if (offset <= 0) return 0;
      const child = this.box.childNodes[offset];
      if (!child) return this.length;
      const block = this.blockOf(child);
      return block ? this.starts[Number(block.dataset.index)] : this.length;
    }
    const block = this.blockOf(node);
    if (!block) return 0;
    const i = Number(block.dataset.index);
    const range = this.box.ownerDocument.createRange();
    range.setStart(block, 0);
    range.setEnd(node, offset);
    return Math.min(this.starts[i] + range.toString().length, this.starts[i] + this.blocks[i].length);
  }

  private readonly onCopy = (event: ClipboardEvent): void => {
    const doc = this.box.ownerDocument;
    const selection = doc.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed || !event.clipboardData) return;
    const range = selection.getRangeAt(0);
    if (!range.intersectsNode(this.box)) return;
    const inside = doc.createRange();
    inside.selectNodeContents(this.box);
    let before = '';
    let after = '';
    let from = 0;
    let to = this.length;
    if (range.compareBoundaryPoints(Range.START_TO_START, inside) > 0) {
      from = this.offsetAt(range.startContainer, range.startOffset);
    } else {
      const outside = doc.createRange();
      outside.setStart(range.startContainer, range.startOffset);
      outside.setEndBefore(this.box);
      before = outside.toString();
    }
    if (range.compareBoundaryPoints(Range.END_TO_END, inside) < 0) {
      to = this.offsetAt(range.endContainer, range.endOffset);
    } else {
      const outside = doc.createRange();
      outside.setStartAfter(this.box);
      outside.setEnd(range.endContainer, range.endOffset);
      after = outside.toString();
    }
    const text = this.text(from, to);
    event.clipboardData.setData('text/plain', (before ? `${before}\n` : '') + text + (after ? `\n${after}` : ''));
    event.preventDefault();
  };
}
