// The views the main screen draws for its three tabs.

import type { TabViews } from './contract';
import { HistoryTab } from './HistoryTab';
import { PatientsTab } from './PatientsTab';
import { UploadTab } from './UploadTab';

export const tabViews: TabViews = { UploadTab, HistoryTab, PatientsTab };
