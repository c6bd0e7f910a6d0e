// Every test waits on a condition (waitFor, findBy…), never on a time budget: the machine may be
// busy. The time-outs below only end a test that hangs.
import { configure } from '@testing-library/react';

configure({ asyncUtilTimeout: 60_000 });
