// What a long text of the page holds, although only the blocks in view are in the document: the
// text of every block met while its scrolling area is scrolled from the top to the end, and the
// text that a copy of all of it gives. The area is scrolled as a reader scrolls it (a wheel turn
// first), so that the column does not take the scroll for the page's own and follow the end again.

// Answers { text, blocks, sizes, longest, contiguous, drawn }; leaves the scrolling area at its end.
export function shownText(page, selector) {
  return page.locator(selector).evaluate(async (box) => {
    const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const scroller = box.closest('.agent-scroll');
    const seen = new Map();
    scroller.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, bubbles: true }));
    scroller.scrollTop = 0;
    for (let step = 0; step < 100000; step++) {
      await frames();
      for (const block of box.querySelectorAll(':scope > .chunk')) seen.set(Number(block.dataset.index), block.textContent);
      if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1) break;
      scroller.scrollTop += scroller.clientHeight;
    }
    const indexes = [...seen.keys()].sort((a, b) => a - b);
    const texts = indexes.map((i) => seen.get(i));
    return {
      text: texts.join(''),
      blocks: indexes.length,
      sizes: texts.map((t) => t.length),
      longest: Math.max(0, ...texts.map((t) => t.length)),
      contiguous: indexes.every((index, i) => index === i),
      drawn: box.querySelectorAll(':scope > .chunk').length,
    };
  });
}

// The text a copy gives for a selection from `start` to `end`, each [block index, offset in the
// block's first text node] among the blocks drawn, or the whole box when none are given.
export function copiedText(page, selector, start, end) {
  return page.locator(selector).evaluate((box, [from, to]) => {
    const selection = window.getSelection();
    if (from) {
      const point = ([index, offset]) => [box.querySelector(`:scope > .chunk[data-index="${index}"]`).firstChild, offset];
      selection.setBaseAndExtent(...point(from), ...point(to));
    } else {
      selection.selectAllChildren(box);
    }
    const data = new DataTransfer();
    box.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
    selection.removeAllRanges();
    return data.getData('text/plain');
  }, [start, end]);
}
