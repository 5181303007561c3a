// The kit's icon set: outline glyphs on a 24-unit grid, stroked in the current text colour with a
// 2-unit round stroke, 16 px unless the caller gives another size.

import {
  Calendar,
  ChevronRight,
  CircleAlert,
  CircleCheck,
  Clock,
  CloudUpload,
  File,
  Image,
  LoaderCircle,
  LogOut,
  Minus,
  Plus,
  RotateCcw,
  Search,
  Square,
  Trash2,
  Upload,
  User,
  WifiOff,
  Users,
  X,
} from 'lucide-react';
import type { LucideIcon, LucideProps } from 'lucide-react';

export type IconProps = LucideProps;
export type Icon = (props: IconProps) => React.JSX.Element;

function glyph(Glyph: LucideIcon, name: string): Icon {
  const KitIcon = (props: IconProps) => (
    <Glyph size={16} strokeWidth={2} aria-hidden="true" {...props} />
  );
  KitIcon.displayName = name;
  return KitIcon;
}

export const UploadCloudIcon = glyph(CloudUpload, 'UploadCloudIcon');
export const FileIcon = glyph(File, 'FileIcon');
export const CrossIcon = glyph(X, 'CrossIcon');
export const TrashIcon = glyph(Trash2, 'TrashIcon');
export const LoaderCircleIcon = glyph(LoaderCircle, 'LoaderCircleIcon');
export const CheckCircleIcon = glyph(CircleCheck, 'CheckCircleIcon');
export const AlertCircleIcon = glyph(CircleAlert, 'AlertCircleIcon');
export const PersonIcon = glyph(User, 'PersonIcon');
export const PersonsIcon = glyph(Users, 'PersonsIcon');
export const SearchIcon = glyph(Search, 'SearchIcon');
export const UploadIcon = glyph(Upload, 'UploadIcon');
export const ClockIcon = glyph(Clock, 'ClockIcon');
export const LogOutIcon = glyph(LogOut, 'LogOutIcon');
export const CalendarIcon = glyph(Calendar, 'CalendarIcon');
export const PictureIcon = glyph(Image, 'PictureIcon');
export const ChevronRightIcon = glyph(ChevronRight, 'ChevronRightIcon');
export const MinusIcon = glyph(Minus, 'MinusIcon');
export const PlusIcon = glyph(Plus, 'PlusIcon');
export const UndoIcon = glyph(RotateCcw, 'UndoIcon');
export const StopIcon = glyph(Square, 'StopIcon');
export const OfflineIcon = glyph(WifiOff, 'OfflineIcon');
