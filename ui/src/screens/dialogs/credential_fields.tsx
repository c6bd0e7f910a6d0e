// The user-name, secret-kind and secret fields shared by the add-machine dialog and the
// credential manager. Choosing "password" empties the pass phrase.
import { Select, TextArea, TextInput } from '../../widgets/controls';

export type SecretType = 'password' | 'ssh_key';

export interface CredentialDraft {
  username: string;
  secretType: SecretType;
  secret: string;
  passphrase: string;
}

export const emptyDraft = (secretType: SecretType = 'password'): CredentialDraft => ({
  username: '', secretType, secret: '', passphrase: '',
});

export function CredentialFields({ value, onChange, texts, keyRows, hint }: {
  value: CredentialDraft;
  onChange: (v: CredentialDraft) => void;
  texts: { username: string; password: string; sshKey: string; passwordPh: string; keyPh: string; passphrasePh: string };
  keyRows: number;
  hint?: string;
}) {
  const set = (fields: Partial<CredentialDraft>) => onChange({ ...value, ...fields });
  return (
    <>
      <div className="z-dlg-row">
        <TextInput
          value={value.username}
          placeholder={texts.username}
          autoComplete="off"
          onChange={(e) => set({ username: e.target.value })}
        />
        <Select
          value={value.secretType}
          aria-label={texts.password + ' / ' + texts.sshKey}
          onChange={(e) => {
            const kind = e.target.value as SecretType;
            set(kind === 'password' ? { secretType: kind, passphrase: '' } : { secretType: kind });
          }}
        >
          <option value="password">{texts.password}</option>
          <option value="ssh_key">{texts.sshKey}</option>
        </Select>
      </div>
      {value.secretType === 'password' ? (
        <TextInput
          type="password"
          value={value.secret}
          placeholder={texts.passwordPh}
          autoComplete="new-password"
          onChange={(e) => set({ secret: e.target.value })}
        />
      ) : (
        <>
          <TextArea
            className="z-mono"
            rows={keyRows}
            value={value.secret}
            placeholder={texts.keyPh}
            spellCheck={false}
            onChange={(e) => set({ secret: e.target.value })}
          />
          <TextInput
            type="password"
            value={value.passphrase}
            placeholder={texts.passphrasePh}
            autoComplete="new-password"
            onChange={(e) => set({ passphrase: e.target.value })}
          />
          {hint && <p className="z-dlg-hint">{hint}</p>}
        </>
      )}
    </>
  );
}
