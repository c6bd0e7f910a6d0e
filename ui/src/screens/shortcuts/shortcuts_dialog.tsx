// The keyboard shortcuts dialog: the global table, the file-browser keys and two notes.
import { useTranslation } from 'react-i18next';
import { FileBrowserKeys, ShortcutTable } from '../../core/shortcuts';
import { ModalDialog } from '../../widgets/modal';

export function ShortcutsDialog({ onClose, returnFocus }: { onClose: () => void; returnFocus?: () => HTMLElement | null | undefined }) {
  const { t } = useTranslation('shortcuts');
  return (
    <ModalDialog title={t('title')} width={560} onClose={onClose} returnFocus={returnFocus}>
      <table className="z-keys">
        <tbody>
          {ShortcutTable.map((row, i) => (
            <tr key={i}>
              <td>{t(`actions.${row.actionKey}`)}</td>
              <td>
                <kbd className="z-kbd">{row.keys}</kbd>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <h3 className="z-keys-heading">{t('fileBrowser.heading')}</h3>
      <table className="z-keys">
        <tbody>
          {FileBrowserKeys.map(([key, keys]) => (
            <tr key={key}>
              <td>{t(`fileBrowser.${key}`)}</td>
              <td>
                <kbd className="z-kbd">{keys}</kbd>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <ul className="z-keys-notes">
        <li>{t('notes.terminalOverrides')}</li>
        <li>{t('notes.clipboard')}</li>
      </ul>
    </ModalDialog>
  );
}
