// Shows a catalogue text whose <kbd> and <code> pieces become elements; everything else,
// including any other markup, stays plain text. Never goes through innerHTML.
import { Fragment, type ReactNode } from 'react';

export type RichPiece = { tag: 'text' | 'kbd' | 'code'; text: string };

export function parseRich(text: string): RichPiece[] {
  const pieces: RichPiece[] = [];
  const re = /<(kbd|code)>([\s\S]*?)<\/\1>/g;
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > last) pieces.push({ tag: 'text', text: text.slice(last, m.index) });
    pieces.push({ tag: m[1] as 'kbd' | 'code', text: m[2] });
    last = m.index + m[0].length;
  }
  if (last < text.length) pieces.push({ tag: 'text', text: text.slice(last) });
  return pieces;
}

export function RichText({ text }: { text: string }): ReactNode {
  return (
    <>
      {parseRich(text).map((p, i) =>
        p.tag === 'kbd' ? (
          <kbd key={i} className="z-kbd">{p.text}</kbd>
        ) : p.tag === 'code' ? (
          <code key={i} className="z-code">{p.text}</code>
        ) : (
          <Fragment key={i}>{p.text}</Fragment>
        ),
      )}
    </>
  );
}
