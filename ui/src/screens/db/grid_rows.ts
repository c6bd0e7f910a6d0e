// The drawn rows of the result grid, kept as a pool of row elements outside React. A row that
// leaves the drawn window takes the place of one that enters it and only its texts and position
// change: scrolling creates and removes no elements and reconciles nothing, which is what made a
// fast scroll cost more than the browser's own drawing of the same rows.
import { CHAR_WIDTH, ROW_HEIGHT, TIP_FROM, TIP_LENGTH, cellDisplay, cellValue } from './grid_logic';

/** What the rows show; a new object (new rows, order or widths) redraws every row. */
export interface PoolData {
  rows: readonly (readonly string[])[];
  order: readonly number[];
  widths: readonly number[];
  totalWidth: number;
}

interface DrawnRow {
  el: HTMLDivElement;
  cells: HTMLDivElement[];
  texts: Text[];
  titles: (string | null)[];
  cursorCol: number | null;
}

export class RowPool {
  /** Every row element, in document order (elements are never moved). */
  private all: DrawnRow[] = [];
  private drawn = new Map<number, DrawnRow>();
  private data: PoolData | null = null;

  constructor(readonly body: HTMLElement) {}

  /** Draws display rows first..last-1 with the cursor's cell marked. */
  draw(data: PoolData, first: number, last: number, cursor: { row: number; col: number } | null) {
    let spare: DrawnRow[] = [];
    if (data !== this.data) {
      if (this.data && data.widths !== this.data.widths) {
        for (const r of this.all) r.el.remove();
        this.all = [];
      }
      // Refilled in document order, so a full redraw leaves the rows in display order.
      spare = [...this.all];
      this.drawn.clear();
      this.data = data;
    } else {
      for (const [d, r] of this.drawn) {
        if (d < first || d >= last) {
          this.drawn.delete(d);
          spare.push(r);
        }
      }
    }
    let next = 0;
    for (let d = first; d < last; d++) {
      let r = this.drawn.get(d);
      if (!r) {
        r = next < spare.length ? spare[next++] : this.make(data);
        this.fill(r, data, d);
        this.drawn.set(d, r);
      }
      const col = cursor?.row === d ? cursor.col : null;
      if (r.cursorCol !== col) mark(r, col);
    }
    if (next < spare.length) {
      const gone = new Set(spare.slice(next));
      for (const r of gone) r.el.remove();
      this.all = this.all.filter((r) => !gone.has(r));
    }
  }

  private make(data: PoolData): DrawnRow {
    const el = document.createElement('div');
    el.setAttribute('role', 'row');
    el.className = 'z-grid-row';
    el.style.width = `${data.totalWidth}px`;
    const cells: HTMLDivElement[] = [];
    const texts: Text[] = [];
    data.widths.forEach((w, c) => {
      const cell = document.createElement('div');
      cell.setAttribute('role', 'gridcell');
      cell.dataset.col = String(c);
      cell.setAttribute('aria-selected', 'false');
      cell.className = 'z-grid-cell';
      cell.style.width = `${w * CHAR_WIDTH}px`;
      const text = document.createTextNode('');
      cell.append(text);
      el.append(cell);
      cells.push(cell);
      texts.push(text);
    });
    this.body.append(el);
    const r = { el, cells, texts, titles: cells.map(() => null), cursorCol: null };
    this.all.push(r);
    return r;
  }

  private fill(r: DrawnRow, data: PoolData, display: number) {
    r.el.style.top = `${display * ROW_HEIGHT}px`;
    r.el.setAttribute('aria-rowindex', String(display + 1));
    const row = data.rows[data.order[display]];
    for (let c = 0; c < r.cells.length; c++) {
      const v = cellValue(row, c);
      const text = cellDisplay(v);
      if (r.texts[c].data !== text) r.texts[c].data = text;
      const title = v.length > TIP_FROM ? v.slice(0, TIP_LENGTH) : null;
      if (title !== r.titles[c]) {
        if (title === null) r.cells[c].removeAttribute('title');
        else r.cells[c].title = title;
        r.titles[c] = title;
      }
    }
  }
}

function mark(r: DrawnRow, col: number | null) {
  const set = (c: number | null, on: boolean) => {
    if (c === null || !r.cells[c]) return;
    r.cells[c].className = on ? 'z-grid-cell z-grid-cursor' : 'z-grid-cell';
    r.cells[c].setAttribute('aria-selected', String(on));
  };
  set(r.cursorCol, false);
  set(col, true);
  r.cursorCol = col;
}
