// Every test waits on a condition (waitFor, findBy…), never on a time budget: the machine may be
// busy. The time-outs below only end a test that hangs.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 60_000 });

// jsdom has no CSS.escape, which the engine has: the CSSOM's serialisation of an identifier.
const cssGlobal = globalThis as { CSS?: { escape?: (value: string) => string } };
if (typeof cssGlobal.CSS?.escape !== 'function') {
  const escape = (value: string): string => {
    let out = '';
    for (let i = 0; i < value.length; i++) {
      const c = value.charCodeAt(i);
      const digit = c >= 0x30 && c <= 0x39;
      if (c === 0) out += '\uFFFD';
      else if ((c >= 0x1 && c <= 0x1f) || c === 0x7f || (i === 0 && digit) || (i === 1 && digit && value.charCodeAt(0) === 0x2d))
        out += `\\${c.toString(16)} `;
      else if (i === 0 && value.length === 1 && c === 0x2d) out += `\\${value[i]}`;
      else if (c >= 0x80 || c === 0x2d || c === 0x5f || digit || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a)) out += value[i];
      else out += `\\${value[i]}`;
    }
    return out;
  };
  cssGlobal.CSS = { ...cssGlobal.CSS, escape };
}
