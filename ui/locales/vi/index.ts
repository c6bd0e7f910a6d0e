// This language's catalogue files as one script, loaded the first time the language is chosen.
export default import.meta.glob('./*.json', { eager: true, import: 'default' }) as Record<string, object>;
