import { describe, expect, it } from 'vitest';
import { pushedFigures, storedFigures } from '../src/core/samples';
import type { MetricSample, Snapshot } from '../src/core/types';

const DISKS = [{ mount: '/', usedKb: 900, totalKb: 1000, pct: 90 }, { mount: '/var', usedKb: 1, totalKb: 4, pct: 25 }];
const stored = (f: Partial<MetricSample> = {}): MetricSample => ({
  vmId: 5, ts: '2026-01-05T10:00:00Z', cpuPct: 12.5, memUsedKb: 2048, memTotalKb: 4096, swapUsedKb: null, swapTotalKb: 1024,
  load1: 0.25, uptimeSecs: 90061, netRxBps: 5, netTxBps: 1536, disks: JSON.stringify(DISKS), diskMaxPct: 90, ...f,
});
const pushed = (f: Partial<Snapshot> = {}): Snapshot => ({
  vmId: 5, at: '2026-01-05T10:00:00Z', cpuPct: 12.5, memUsedKb: 2048, memTotalKb: 4096, swapUsedKb: null, swapTotalKb: 1024,
  load1: 0.25, uptimeSecs: 90061, netRxBps: 5, netTxBps: 1536, disks: DISKS,
  procs: [{ command: 'nginx', cpuPct: 1, memPct: 2 }], procsMem: [], packages: [{ name: 'bash', version: '5' }], ...f,
});

describe('sample figures', () => {
  it('draws a sample stored and the same sample pushed alike', () => {
    expect(storedFigures(stored())).toEqual(pushedFigures(pushed()));
    expect(storedFigures(stored()).disks).toEqual(DISKS);
  });

  it.each([
    ['missing disks', { disks: '' }, { disks: null as unknown as [] }],
    ['disks that are no list', { disks: '{"mount":"/"}' }, { disks: { mount: '/' } as unknown as [] }],
    ['non-objects among the disks', { disks: '[null, 3, {"mount":"/","usedKb":1,"totalKb":2,"pct":50}]' }, { disks: [null, 3, { mount: '/', usedKb: 1, totalKb: 2, pct: 50 }] as unknown as [] }],
    ['figures that are no numbers', { cpuPct: 'x' as unknown as number, load1: undefined as unknown as null }, { cpuPct: 'x' as unknown as number, load1: undefined }],
  ])('both forms agree on %s', (_, s, p) => {
    expect(storedFigures(stored(s))).toEqual(pushedFigures(pushed(p)));
  });

  it('leaves out a broken disks text and figures that are no numbers', () => {
    const f = storedFigures(stored({ disks: '{oops', cpuPct: Number.NaN }));
    expect([f.disks, f.cpuPct]).toEqual([[], null]);
  });
});
