import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';

import { CLOSE_REQUESTED_EVENT } from '../platform';
import { useAuthState, useSession } from '../session';
import { countUnsent, queueProgress, useUploads } from '../upload';
import type { QueueItem, UploadStore } from '../upload';
import {
  Button,
  ClockIcon,
  LogOutIcon,
  PersonsIcon,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
  UploadIcon,
} from '../kit';
import { tabViews } from '../tabs';
import type { AutoSelectPatient, TabViews } from '../tabs';
import { SignOutDialog } from './SignOutDialog';
import type { Leaving } from './SignOutDialog';

export type TabValue = 'upload' | 'history' | 'patients';

const TAB_VALUES: readonly string[] = ['upload', 'history', 'patients'] satisfies TabValue[];

function isTabValue(value: string): value is TabValue {
  return TAB_VALUES.includes(value);
}

export interface MainScreenProps {
  tabs?: TabViews | undefined;
}

/** "Upload", and while a run goes its standing: "Upload 28/150". */
export function uploadTabLabel(queue: readonly QueueItem[]): string {
  if (countUnsent(queue) === 0) return 'Upload';
  const { total, uploaded } = queueProgress(queue);
  return `Upload ${uploaded}/${total}`;
}

// A view of its own, drawn again only when its text changes, not at every step of a run.
function UploadTabLabel({ store }: { store: UploadStore }) {
  const label = useSyncExternalStore(store.subscribe, () => uploadTabLabel(store.getState().queue));
  return <>{label}</>;
}

/** The header with the organization, the user and sign-out, above the three tabs. */
export function MainScreen({ tabs = tabViews }: MainScreenProps) {
  const { session, authStore } = useSession();
  const { store: uploadStore } = useUploads();
  const { user, organization } = useAuthState(authStore);
  const [activeTab, setActiveTab] = useState<TabValue>('upload');
  const [autoSelectPatient, setAutoSelectPatient] = useState<AutoSelectPatient | null>(null);
  // The files not yet uploaded when sign-out or closing was asked for; the question is open
  // while non-zero.
  const [unsent, setUnsent] = useState(0);
  const [leaving, setLeaving] = useState<Leaving>('sign-out');
  const signOutButton = useRef<HTMLButtonElement>(null);

  // Signing out stops the uploads still to come, so with any of them waiting the user is asked.
  const askToSignOut = () => {
    const count = countUnsent(uploadStore.getState().queue);
    if (count === 0) {
      void session.signOut();
      return;
    }
    setLeaving('sign-out');
    setUnsent(count);
  };
  const leave = () => {
    setUnsent(0);
    // Closing keeps the account's list of files not sent, for the next start to offer.
    if (leaving === 'close') window.close();
    else void session.signOut();
  };

  // So does closing the window; the host closes it at once unless the page asks.
  useEffect(() => {
    const onCloseRequested = (event: Event) => {
      const count = countUnsent(uploadStore.getState().queue);
      if (count === 0) return;
      event.preventDefault();
      setLeaving('close');
      setUnsent(count);
    };
    window.addEventListener(CLOSE_REQUESTED_EVENT, onCloseRequested);
    return () => window.removeEventListener(CLOSE_REQUESTED_EVENT, onCloseRequested);
  }, [uploadStore]);

  // A patient's name in a file list opens that patient in the Patients tab, which is built anew.
  const onPatientClick = useCallback((id: string, name: string) => {
    setAutoSelectPatient({ id, name });
    setActiveTab('patients');
  }, []);
  const onAutoSelectHandled = useCallback(() => setAutoSelectPatient(null), []);

  const { UploadTab, HistoryTab, PatientsTab } = tabs;

  return (
    <div className="main-screen">
      <header className="main-header">
        <div className="main-header-group">
          <h1 className="main-title">Vantrell Uploader</h1>
          {organization && <span className="main-header-note">{organization.name}</span>}
        </div>
        <div className="main-header-group">
          <span className="main-header-note">{user ? user.name || user.email : ''}</span>
          <Button
            ref={signOutButton}
            variant="ghost"
            size="icon-xs"
            aria-label="Sign out"
            onClick={askToSignOut}
          >
            <LogOutIcon />
          </Button>
        </div>
      </header>
      <main className="main-body">
        <Tabs
          className="main-tabs"
          value={activeTab}
          onValueChange={(value) => {
            if (isTabValue(value)) setActiveTab(value);
          }}
        >
          <TabsList variant="underline">
            {/* Its standing shows from the other tabs too; it keeps its name for assistive
                technology, which hears the run in the queue. */}
            <TabsTrigger value="upload" aria-label="Upload">
              <UploadIcon />
              <UploadTabLabel store={uploadStore} />
            </TabsTrigger>
            <TabsTrigger value="history">
              <ClockIcon />
              History
            </TabsTrigger>
            <TabsTrigger value="patients">
              <PersonsIcon />
              Patients
            </TabsTrigger>
          </TabsList>
          <TabsContent value="upload">
            <UploadTab onPatientClick={onPatientClick} />
          </TabsContent>
          <TabsContent value="history">
            <HistoryTab onPatientClick={onPatientClick} />
          </TabsContent>
          <TabsContent value="patients">
            <PatientsTab
              autoSelectPatient={autoSelectPatient}
              onAutoSelectHandled={onAutoSelectHandled}
            />
          </TabsContent>
        </Tabs>
      </main>
      <SignOutDialog
        unsent={unsent}
        leaving={leaving}
        onKeepUploading={() => setUnsent(0)}
        onLeave={leave}
        returnFocusTo={leaving === 'sign-out' ? signOutButton : undefined}
      />
    </div>
  );
}
