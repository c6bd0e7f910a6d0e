// The monthly report dialog's month list and default file name. Pure.

/** The current month and the 11 before it, newest first, as "YYYY-MM" in the local calendar. */
export function monthList(now: Date = new Date()): string[] {
  const out: string[] = [];
  let y = now.getFullYear();
  let m = now.getMonth() + 1;
  for (let i = 0; i < 12; i++) {
    out.push(`${String(y).padStart(4, '0')}-${String(m).padStart(2, '0')}`);
    m--;
    if (m === 0) {
      m = 12;
      y--;
    }
  }
  return out;
}

/** The project's name with every run of characters a file name should not hold made one "-". */
export function reportFileName(projectName: string, month: string): string {
  return `${projectName.replace(/[^A-Za-z0-9_.-]+/g, '-')}-${month}.html`;
}
