// The launcher's own native commands, one typed function each. The argument objects carry the keys
// that the native side reads; nothing else in the interface names these commands.
import { invoke } from './bridge'

/** Every native command with the arguments it takes and the reply it resolves with. */
export interface NativeCommands {
  call_vp_setup_update: {
    // The native side reads only `updateFile`; `fwDir` travels along as it always has.
    args: { updateFile: string; fwDir: string }
    reply: null
  }
  call_vp_install_table: { args: { tableFile: string; romFile: string }; reply: null }
  get_rom_file: { args: { romFile: string }; reply: number[] }
  run_vpx: { args: { tableName: string; useLegacy: boolean }; reply: null }
  reset_setup: { args: Record<string, never>; reply: null }
  update_discord_presence: { args: { details: string; stateText: string; image: string }; reply: null }
}

export type CommandName = keyof NativeCommands
export type CommandArgs<C extends CommandName> = NativeCommands[C]['args']
export type CommandReply<C extends CommandName> = NativeCommands[C]['reply']

function call<C extends CommandName>(cmd: C, args: CommandArgs<C>): Promise<CommandReply<C>> {
  return invoke<CommandReply<C>>(cmd, args)
}

/** Applies a downloaded engine update archive, named by its full path, to the application data folder. */
export function callVpSetupUpdate(args: CommandArgs<'call_vp_setup_update'>): Promise<null> {
  return call('call_vp_setup_update', args)
}

/** Installs a table and its ROM, both plain file names in the temporary folder. */
export function callVpInstallTable(args: CommandArgs<'call_vp_install_table'>): Promise<null> {
  return call('call_vp_install_table', args)
}

/** The bytes of the NVRAM file that belongs to a ROM; empty when there is none. */
export function getRomFile(args: CommandArgs<'get_rom_file'>): Promise<number[]> {
  return call('get_rom_file', args)
}

/** Starts the engine on an installed table; resolves once the engine has ended. */
export function runVpx(args: CommandArgs<'run_vpx'>): Promise<null> {
  return call('run_vpx', args)
}

/** Deletes the framework folder and the settings file of the application data folder. */
export function resetSetup(): Promise<null> {
  return call('reset_setup', {})
}

/** Shows the user's activity in Discord; the native side builds the activity from the three texts. */
export function updateDiscordPresence(args: CommandArgs<'update_discord_presence'>): Promise<null> {
  return call('update_discord_presence', args)
}
