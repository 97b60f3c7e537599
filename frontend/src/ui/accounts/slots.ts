// The places the other account dialogs fill: the wizard's Microsoft and relay
// entries, and an iCloud account's hidden addresses in the account settings.
// A place left empty shows the unavailable message instead.
import type { ComponentType } from 'react';
import type { Account } from '../../mail/types';

/** A wizard entry's own steps, shown in the wizard's body in place of the form. */
export interface WizardEntryProps {
  /** A new account was saved: the wizard reports it and closes. */
  onConnected: (account: Account, message: string) => void;
  /** Back to the catalogue ("选择其他邮箱服务"). */
  onBack: () => void;
}

export interface AliasDialogProps {
  account: Account;
  onClose: () => void;
  /** "查看来信": the account's inbox searched for mail to `address`. */
  onViewMail?: (address: string) => void;
}

export interface AccountDialogs {
  microsoft?: ComponentType<WizardEntryProps>;
  relay?: ComponentType<WizardEntryProps>;
  icloud?: ComponentType<AliasDialogProps>;
}

export const accountDialogs: AccountDialogs = {};
