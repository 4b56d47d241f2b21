Function Clean(s)
  Clean = ReplaceInvalidCharactersFilename(Trim(s), "_")
End Function
Dim parts(3)
For Each p In Split(Subject, " ")
  If Len(p) > 2 Then n = n & Left(p, 2) Else n = n & p
Next
Select Case Len(n)
  Case 0: n = "empty"
  Case 1 To 5, 7
    n = UCase(n)
  Case Is > 20
    n = Mid(n, 1, 20)
  Case Else
End Select
Do While x < 3 : x = x + 1 : Loop
MAIN = Clean(n) & "_" & MessageDateTimeToString(Now) & CRC32(n) & RegExMatch(n, "[a-z]+", True)
