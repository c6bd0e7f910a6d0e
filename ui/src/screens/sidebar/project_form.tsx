// The inline project form of the sidebar, for a new project and for editing one: a name (Enter
// saves, Escape cancels), the colour swatches, Cancel and the save button. A blank name saves
// nothing. It closes at once on save; a failure arrives as the store's error toast.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, TextInput } from '../../widgets/controls';
import { ColorSwatches } from '../../widgets/color_swatches';

export function ProjectForm({ testId, initialName = '', initialColor, placeholder, saveLabel, onColor, onSave, onClose }: {
  testId: string;
  initialName?: string;
  initialColor: string;
  placeholder?: string;
  saveLabel: string;
  /** Told of every colour picked (the new-project form keeps it for next time). */
  onColor?: (color: string) => void;
  onSave: (name: string, color: string) => void;
  onClose: () => void;
}) {
  const { t } = useTranslation(['sidebar', 'common']);
  const [name, setName] = useState(initialName);
  const [color, setColor] = useState(initialColor);
  const save = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    onSave(trimmed, color);
    onClose();
  };
  return (
    <div className="z-sb-form" data-testid={testId}>
      <TextInput
        autoFocus
        value={name}
        placeholder={placeholder}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') save();
          else if (e.key === 'Escape') onClose();
        }}
      />
      <ColorSwatches
        value={color}
        onChange={(c) => {
          setColor(c);
          onColor?.(c);
        }}
        ariaLabel={(c) => t('project.colorLabel', { color: c })}
      />
      <div className="z-row-end">
        <Button size="sm" onClick={onClose}>{t('common:actions.cancel')}</Button>
        <Button size="sm" variant="primary" onClick={save}>{saveLabel}</Button>
      </div>
    </div>
  );
}
