// The core client screens call, from React context: the real client unless a provider (a test,
// say) stands another in.
import { createContext, useContext } from 'react';
import { core, type CoreClient } from './client';

const CoreContext = createContext<CoreClient>(core);

export const CoreProvider = CoreContext.Provider;

export function useCore(): CoreClient {
  return useContext(CoreContext);
}
