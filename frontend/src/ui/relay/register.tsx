// Fills the account wizard's relay entry with the relay steps over this
// page's Quorvel and Synchronization objects.
import { connection } from '../../bridge/boot';
import { bridgedQuorvel } from '../../bridge/quorvel';
import { bridgedSynchronization } from '../../bridge/synchronization';
import { accountDialogs } from '../accounts/slots';
import { relayEntry } from './RelayEntry';

if (connection.kind === 'window' || connection.kind === 'http') {
  accountDialogs.relay = relayEntry(bridgedQuorvel(connection.transport), bridgedSynchronization(connection.transport));
}
