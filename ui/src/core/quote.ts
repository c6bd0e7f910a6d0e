// The command a terminal opened "here" types first: cd into the folder, single-quoted.

export function cdCommand(path: string): string {
  return `cd '${path.replace(/'/g, "'\\''")}'\n`;
}
