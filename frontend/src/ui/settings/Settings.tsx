// The settings dialog with its sections filled from what the workspace holds:
// each back-end section gets its object, or nothing when the mode has none.
import type { AssistantSettingsApi } from '../../bridge/assistant';
import type { StorageApi } from '../../bridge/storage';
import type { SyncSettingsApi } from '../../bridge/synchronization';
import { AboutSection } from './AboutSection';
import { AccountsSection, type AccountsSectionProps } from './AccountsSection';
import { AssistantSection } from './AssistantSection';
import { GeneralSection, type GeneralSectionProps } from './GeneralSection';
import { SettingsDialog } from './SettingsDialog';
import { StorageSection } from './StorageSection';
import { SyncSection } from './SyncSection';

export interface SettingsProps {
  /** The preview mode's notice; null in "local-mail". */
  previewNotice: string | null;
  onClose: () => void;
  general: GeneralSectionProps;
  accounts: AccountsSectionProps | null;
  sync: SyncSettingsApi | null;
  assistant: AssistantSettingsApi | null;
  storage: StorageApi | null;
}

export function Settings({ previewNotice, onClose, general, accounts, sync, assistant, storage }: SettingsProps) {
  return (
    <SettingsDialog
      previewNotice={previewNotice}
      onClose={onClose}
      render={(section) => {
        switch (section) {
          case 'general':
            return <GeneralSection {...general} />;
          case 'accounts':
            return accounts && <AccountsSection {...accounts} />;
          case 'sync':
            return sync && <SyncSection api={sync} />;
          case 'assistant':
            return assistant && <AssistantSection api={assistant} />;
          case 'storage':
            return storage && <StorageSection api={storage} />;
          case 'about':
            return <AboutSection />;
        }
      }}
    />
  );
}
