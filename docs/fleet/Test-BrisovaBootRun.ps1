# Has this machine had a successful Brisova run since its last boot?
#
# Compliant when the Application log holds a success (event 1 of source
# Oskavel) written after the last boot: prints "Compliant: ..." and ends with
# exit code 0. Otherwise prints "NonCompliant: ..." (with the last failure
# since the boot, if any) and ends with $ExitCodeWhenNotCompliant.
#
# Windows PowerShell 2.0 to 5.1 (PowerShell 7 has no Get-WmiObject), run as
# SYSTEM or an administrator.
# - Intune Remediations: the detection script as it is (exit code 1 means the
#   issue was found).
# - Configuration Manager: a configuration item's script setting (data type
#   String) with the compliance rule "equals Compliant"; set
#   $ExitCodeWhenNotCompliant to 0 there, so that the answer is the output.
# A boot whose run is still waiting for the RAM disk (up to 120 seconds) is
# not compliant yet: check a few minutes after start-up, not at once.

$ExitCodeWhenNotCompliant = 1

$OperatingSystem = Get-WmiObject -Class Win32_OperatingSystem
$LastBoot = [Management.ManagementDateTimeConverter]::ToDateTime($OperatingSystem.LastBootUpTime)

# Brisova's newest event of this id (1 success, 2 failure) written since the
# last boot, or nothing; a log that cannot be read is an error. Callers wrap
# the answer in @(...): PowerShell 2.0 gives a lone object no Count.
function Get-BrisovaEventSinceBoot([int]$Id) {
    try {
        return (Get-WinEvent -MaxEvents 1 -ErrorAction Stop -FilterHashtable @{
            LogName = 'Application'; ProviderName = 'Oskavel'; Id = $Id; StartTime = $LastBoot })
    } catch {
        if ($_.FullyQualifiedErrorId -match '^NoMatching(Events|Providers)Found') { return }
        throw
    }
}

try {
    $Success = @(Get-BrisovaEventSinceBoot 1)
    $Failure = @(Get-BrisovaEventSinceBoot 2)
} catch {
    Write-Output ("NonCompliant: the Application log could not be read: {0}" -f $_.Exception.Message)
    exit $ExitCodeWhenNotCompliant
}

$Boot = $LastBoot.ToString('yyyy-MM-dd HH:mm:ss')
if ($Success.Count -gt 0) {
    Write-Output ("Compliant: Brisova succeeded at {0}, after the boot at {1}." -f `
        $Success[0].TimeCreated.ToString('yyyy-MM-dd HH:mm:ss'), $Boot)
    exit 0
}
if ($Failure.Count -gt 0) {
    Write-Output ("NonCompliant: no success since the boot at {0}; last failure at {1}: {2}" -f `
        $Boot, $Failure[0].TimeCreated.ToString('yyyy-MM-dd HH:mm:ss'), $Failure[0].Message)
} else {
    Write-Output ("NonCompliant: no Brisova run logged since the boot at {0}." -f $Boot)
}
exit $ExitCodeWhenNotCompliant
