// Fills the account settings' place for an iCloud account's hidden addresses
// with the dialog over this page's ICloudPrivacy object.
import { connection } from '../../bridge/boot';
import { bridgedICloudPrivacy } from '../../bridge/icloudPrivacy';
import { type AliasDialogProps, accountDialogs } from '../accounts/slots';
import { ICloudAliases } from './ICloudAliases';

if (connection.kind === 'window' || connection.kind === 'http') {
  const api = bridgedICloudPrivacy(connection.transport);
  accountDialogs.icloud = (props: AliasDialogProps) => <ICloudAliases {...props} api={api} />;
}
