/** The names of the interface's routes; views navigate by these members only. */
export enum RouteName {
  STARTUP = 'startup',
  LOGIN = 'login',
  DESKTOP = 'desktop',
  DESKTOP_HOME = 'desktop_home',
  DESKTOP_STORE = 'desktop_store',
  DESKTOP_PLAY = 'desktop_play',
  DESKTOP_TABLE = 'desktop_pinball',
  DESKTOP_TUTORIALS = 'desktop_tutorials',
  DESKTOP_SETTINGS = 'desktop-settings',
}
